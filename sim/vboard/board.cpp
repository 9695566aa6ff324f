// Virtual STM32F103xB board. Memory map and peripheral behaviour from RM0008
// (section numbers below); core exception entry and return from the ARMv7-M
// architecture (B1.5.6 exception entry, B1.5.8 exception return), done here
// by hand because Unicorn 2.0.1 has neither SysTick nor an NVIC.
#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace inkpanel::vboard {

namespace {

constexpr std::uint32_t kFlashBase = 0x08000000, kFlashSize = 128 * 1024;
constexpr std::uint32_t kSramBase = 0x20000000, kSramSize = 20 * 1024;
constexpr std::uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x30000;
constexpr std::uint32_t kBitbandBase = 0x42000000, kBitbandSize = 0x02000000;
constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

// Peripheral bases, RM0008 3.3 memory map.
constexpr std::uint32_t kUsart2 = 0x40004400;
constexpr std::uint32_t kAfio = 0x40010000;
constexpr std::uint32_t kGpioA = 0x40010800;  // B, C, D follow every 0x400
constexpr std::uint32_t kGpioE = 0x40011800;
constexpr std::uint32_t kSpi1 = 0x40013000;
constexpr std::uint32_t kRcc = 0x40021000;
constexpr std::uint32_t kFlashIf = 0x40022000;
constexpr std::uint32_t kSysTick = 0xE000E010;
constexpr std::uint32_t kNvic = 0xE000E100;
constexpr std::uint32_t kScb = 0xE000ED00;

constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ull;
constexpr std::uint32_t kHsiHz = 8'000'000, kHseHz = 8'000'000;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr std::uint32_t kSysTickException = 15;
constexpr int kIntExceptionExit = 8;  // Unicorn's EXCP_EXCEPTION_EXIT

// RCC_CR bits (RM0008 7.3.1).
constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17;
constexpr std::uint32_t kHseByp = 1u << 18, kPllOn = 1u << 24, kPllRdy = 1u << 25;
// RCC_APB2ENR / APB1ENR bits (7.3.7, 7.3.8).
constexpr std::uint32_t kAfioEn = 1u << 0, kIopAEn = 1u << 2, kSpi1En = 1u << 12;
constexpr std::uint32_t kUsart2En = 1u << 17;

// Ports and pins of the panel wiring.
constexpr int kPortA = 0, kPortB = 1, kPortC = 2;
constexpr int kBusyPin = 8;                    // PA8 in
constexpr int kRstPort = kPortA, kRstPin = 9;  // PA9 out
constexpr int kDcPort = kPortC, kDcPin = 7;    // PC7 out
constexpr int kCsPort = kPortB, kCsPin = 6;    // PB6 out
constexpr int kSckPin = 5, kMosiPin = 7;       // PA5, PA7 AF (SPI1 default pins)
constexpr int kUsartTxPin = 2;                 // PA2 AF (USART2 default pin)

const std::array<int, 18> kSnapshotRegs = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
};
using Snapshot = std::array<std::uint32_t, kSnapshotRegs.size()>;

std::string hex(std::uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

std::uint8_t reverse_bits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = std::uint8_t(r | (((b >> i) & 1u) << (7 - i)));
  return r;
}

// GPIO port, RM0008 9.2. CRL/CRH hold 4 bits per pin: MODE[1:0], CNF[3:2].
struct GpioPort {
  std::uint32_t crl = 0x44444444, crh = 0x44444444, odr = 0, lckr = 0;
  std::uint32_t cfg(int pin) const { return ((pin < 8 ? crl : crh) >> ((pin & 7) * 4)) & 0xF; }
  bool is_output(int pin) const { return (cfg(pin) & 3u) != 0; }
  bool is_gp_output(int pin) const { return is_output(pin) && (cfg(pin) & 8u) == 0; }
  bool is_af_output(int pin) const { return is_output(pin) && (cfg(pin) & 8u) != 0; }
  int odr_bit(int pin) const { return int((odr >> pin) & 1u); }
};

}  // namespace

const char *stop_reason_name(StopReason r) {
  switch (r) {
    case StopReason::RunLimit:
      return "run limit";
    case StopReason::Idle:
      return "idle";
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::Fault:
      return "fault";
  }
  return "?";
}

struct Board::Impl {
  enum class Pending { None, Tick, ExceptionReturn, Stop };

  ElfImage image;
  BoardOptions opt;
  panel::Session session;
  uc_engine *uc = nullptr;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize, 0);
  uc_hook block_hook = 0, intr_hook = 0;

  // Virtual time.
  std::uint64_t now_ps = 0;
  std::uint64_t limit_ps = 0;
  std::uint64_t instr = 0;
  std::uint64_t ticks_delivered = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> block_instr;  // (addr << 16 | size) -> count

  // Run control.
  Pending pending = Pending::None;
  RunResult stop_result;
  std::uint32_t stop_pc = 0;  // block that was about to run when the engine stopped
  std::uint32_t resume_pc = 0;
  bool skip_breakpoint_once = false;
  std::vector<std::uint32_t> breakpoints;
  bool in_tick_handler = false;

  // Polling-loop detection.
  struct Seen {
    std::uint32_t pc = 0;
    bool has_snap = false;
    Snapshot snap{};
    std::uint64_t mmio_writes = 0;
    std::uint64_t epoch = 0;
  };
  std::array<Seen, 8> ring{};
  std::size_t ring_next = 0;
  std::uint64_t mmio_writes = 0;
  std::uint64_t epoch = 0;  // counts exception entries and returns
  bool idle_valid = false;
  std::uint32_t idle_pc = 0;
  Snapshot idle_snap{};
  std::uint64_t idle_since_ps = 0;

  // RCC (RM0008 7.3).
  std::uint32_t rcc_cr = 0x00000083, rcc_cfgr = 0, rcc_cir = 0, rcc_apb2rstr = 0, rcc_apb1rstr = 0;
  std::uint32_t rcc_ahbenr = 0x14, rcc_apb2enr = 0, rcc_apb1enr = 0, rcc_bdcr = 0, rcc_csr = 0x0C000000;
  std::uint64_t sysclk_ps = kPsPerSecond / kHsiHz;
  std::uint32_t sysclk_hz = kHsiHz;
  // FLASH_ACR (3.3.3): LATENCY, HLFCYA, PRFTBE; PRFTBS follows PRFTBE.
  std::uint32_t flash_acr = 0x30;
  std::map<std::uint32_t, std::uint32_t> plain;  // registers kept but not modelled further

  // GPIO and AFIO (9.2, 9.4).
  std::array<GpioPort, 5> gpio{};
  std::uint32_t afio_mapr = 0, afio_evcr = 0, afio_mapr2 = 0;
  std::array<std::uint32_t, 4> afio_exticr{};
  int line_rst = -1, line_dc = -1, line_cs = -1;  // -1 while the pin is not driven

  // SPI1 (25.5).
  std::uint32_t spi_cr1 = 0, spi_cr2 = 0, spi_crcpr = 7, spi_i2scfgr = 0, spi_i2spr = 2;
  bool spi_txbuf_full = false, spi_shifting = false, spi_rxne = false, spi_ovr = false, spi_modf = false;
  bool spi_dr_read_after_ovr = false;
  std::uint16_t spi_txbuf = 0;
  std::uint64_t spi_shift_end_ps = 0;

  // USART2 (27.6).
  std::uint32_t us_brr = 0, us_cr1 = 0, us_cr2 = 0, us_cr3 = 0, us_gtpr = 0;
  bool us_txbuf_full = false, us_shifting = false, us_tc = true;
  std::uint16_t us_txbuf = 0;
  std::uint64_t us_shift_end_ps = 0;
  std::vector<ConsoleByte> console;

  // SysTick (ARMv7-M B3.3), NVIC and SCB (B3.4, B3.2).
  std::uint32_t st_ctrl = 0, st_load = 0;
  std::uint64_t st_due_ps = 0;  // next time the counter reaches 0
  bool st_countflag = false, st_pending = false;
  std::array<std::uint32_t, 3> shpr{};  // SHPR1..3, 4 implemented bits per byte
  std::array<std::uint8_t, 68> nvic_ipr{};
  std::array<std::uint32_t, 3> nvic_iser{};
  std::uint32_t scb_vtor = 0, scb_aircr_prigroup = 0, scb_scr = 0, scb_ccr = 0, scb_shcsr = 0;

  std::vector<wire::Event> events;
  std::vector<BoardWarning> warnings;
  std::vector<PpbWrite> ppb_log;

  Impl(const ElfImage &img, BoardOptions o) : image(img), opt(std::move(o)), session(opt.panel) {
    afio_mapr = opt.afio_mapr_at_reset & ~(7u << 24);
    limit_ps = opt.run_limit_ms * 1'000'000'000ull;
    for (const auto &seg : image.segments) {
      if (seg.paddr >= kFlashBase && seg.paddr + seg.bytes.size() <= kFlashBase + kFlashSize) {
        std::memcpy(flash.data() + (seg.paddr - kFlashBase), seg.bytes.data(), seg.bytes.size());
      } else if (seg.paddr >= kSramBase && seg.paddr + seg.bytes.size() <= kSramBase + kSramSize) {
        std::memcpy(sram.data() + (seg.paddr - kSramBase), seg.bytes.data(), seg.bytes.size());
      } else {
        throw std::runtime_error("segment at " + hex(seg.paddr) + " lies outside flash and RAM");
      }
    }
    check(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "uc_open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "set cpu model");
    // Flash at 0x08000000, aliased at 0 where the core fetches its vectors
    // (boot from main flash, RM0008 3.4).
    check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
    check(uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash alias");
    check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, sram.data()), "map SRAM");
    check(uc_mmio_map(uc, kPeriphBase, kPeriphSize, &Impl::mmio_read_periph, this, &Impl::mmio_write_periph,
                      this),
          "map peripherals");
    check(uc_mmio_map(uc, kBitbandBase, kBitbandSize, &Impl::mmio_read_bitband, this,
                      &Impl::mmio_write_bitband, this),
          "map peripheral bit-band");
    check(uc_mmio_map(uc, kPpbBase, kPpbSize, &Impl::mmio_read_ppb, this, &Impl::mmio_write_ppb, this),
          "map private peripheral bus");
    check(uc_hook_add(uc, &block_hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Impl::on_block), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc, &intr_hook, UC_HOOK_INTR, reinterpret_cast<void *>(&Impl::on_intr), this, 1, 0),
          "interrupt hook");
    // Reset: SP from vector 0, PC from vector 1 (ARMv7-M B1.5.5).
    std::uint32_t sp = word_at_flash(0), pc = word_at_flash(4);
    check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "set SP");
    resume_pc = pc | 1u;
  }

  ~Impl() {
    if (uc) uc_close(uc);
  }

  static void check(uc_err e, const char *what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
  }

  std::uint32_t word_at_flash(std::uint32_t off) const {
    std::uint32_t v;
    std::memcpy(&v, flash.data() + off, 4);
    return v;
  }

  std::uint32_t reg(int r) const {
    std::uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }
  void set_reg(int r, std::uint32_t v) { uc_reg_write(uc, r, &v); }

  std::uint64_t now_us() const { return now_ps / 1'000'000; }

  void warn(const std::string &text) {
    for (const auto &w : warnings)
      if (w.text == text) return;
    if (warnings.size() < 200) warnings.push_back({now_us(), text});
  }

  // ---------------------------------------------------------------- clocks
  // Clock tree of RM0008 7.2: SYSCLK from HSI, HSE or the PLL (HSI/2 or HSE,
  // optionally /2, times 2..16), AHB and APB prescalers.
  std::uint32_t pll_hz() const {
    std::uint32_t mul = ((rcc_cfgr >> 18) & 0xF) + 2;
    if (mul > 16) mul = 16;
    std::uint32_t in = (rcc_cfgr & (1u << 16)) ? kHseHz / ((rcc_cfgr & (1u << 17)) ? 2 : 1) : kHsiHz / 2;
    return in * mul;
  }
  std::uint32_t sws_hz() const {
    switch ((rcc_cfgr >> 2) & 3) {
      case 1:
        return kHseHz;
      case 2:
        return pll_hz();
      default:
        return kHsiHz;
    }
  }
  std::uint32_t ahb_div() const {
    std::uint32_t h = (rcc_cfgr >> 4) & 0xF;
    static const std::uint32_t div[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return (h & 8) ? div[h & 7] : 1;
  }
  static std::uint32_t apb_div(std::uint32_t p) { return (p & 4) ? (2u << (p & 3)) : 1; }
  std::uint64_t hclk_ps() const { return sysclk_ps * ahb_div(); }
  std::uint64_t pclk1_ps() const { return hclk_ps() * apb_div((rcc_cfgr >> 8) & 7); }
  std::uint64_t pclk2_ps() const { return hclk_ps() * apb_div((rcc_cfgr >> 11) & 7); }
  Clocks clocks() const {
    Clocks c;
    c.sysclk_hz = sysclk_hz;
    c.hclk_hz = std::uint32_t(kPsPerSecond / hclk_ps());
    c.pclk1_hz = std::uint32_t(kPsPerSecond / pclk1_ps());
    c.pclk2_hz = std::uint32_t(kPsPerSecond / pclk2_ps());
    return c;
  }

  bool hse_ready() const { return (rcc_cr & kHseOn) && !opt.hse_never_ready; }
  bool pll_ready() const {
    if (!(rcc_cr & kPllOn)) return false;
    return (rcc_cfgr & (1u << 16)) ? hse_ready() : (rcc_cr & kHsiOn) != 0;
  }

  void rcc_update() {
    rcc_cr = (rcc_cr & ~(kHsiRdy | kHseRdy | kPllRdy)) | ((rcc_cr & kHsiOn) ? kHsiRdy : 0) |
             (hse_ready() ? kHseRdy : 0) | (pll_ready() ? kPllRdy : 0);
    // SWS follows SW once the selected source is ready (7.3.2).
    std::uint32_t sw = rcc_cfgr & 3, sws = (rcc_cfgr >> 2) & 3;
    bool ready = sw == 0 ? (rcc_cr & kHsiRdy) != 0 : sw == 1 ? hse_ready() : sw == 2 ? pll_ready() : false;
    if (sw != sws && ready) rcc_cfgr = (rcc_cfgr & ~(3u << 2)) | (sw << 2);
    // The running source failing drops back to HSI, as the clock security
    // system would; without CSS a real chip would simply stop.
    if (((rcc_cfgr >> 2) & 3) == 1 && !hse_ready()) rcc_cfgr &= ~(3u << 2);
    if (((rcc_cfgr >> 2) & 3) == 2 && !pll_ready()) rcc_cfgr &= ~(3u << 2);
    std::uint32_t hz = sws_hz();
    if (hz != sysclk_hz) {
      if (hz > 72'000'000) warn("SYSCLK set to " + std::to_string(hz) + " Hz, above the 72 MHz maximum");
      std::uint32_t need = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
      if ((flash_acr & 7) < need)
        warn("SYSCLK " + std::to_string(hz) + " Hz with " + std::to_string(flash_acr & 7) +
             " flash wait states (needs " + std::to_string(need) + ")");
      sysclk_hz = hz;
      sysclk_ps = kPsPerSecond / hz;
    }
    if (kPsPerSecond / pclk1_ps() > 36'000'000) warn("PCLK1 above the 36 MHz maximum");
  }

  std::uint32_t rcc_read(std::uint32_t off) {
    rcc_update();
    switch (off) {
      case 0x00:
        return rcc_cr;
      case 0x04:
        return rcc_cfgr;
      case 0x08:
        return rcc_cir;
      case 0x0C:
        return rcc_apb2rstr;
      case 0x10:
        return rcc_apb1rstr;
      case 0x14:
        return rcc_ahbenr;
      case 0x18:
        return rcc_apb2enr;
      case 0x1C:
        return rcc_apb1enr;
      case 0x20:
        return rcc_bdcr;
      case 0x24:
        return rcc_csr;
    }
    return unmodelled_read(kRcc + off);
  }

  void rcc_write(std::uint32_t off, std::uint32_t v) {
    switch (off) {
      case 0x00: {
        const std::uint32_t writable = kHsiOn | (0x1Fu << 3) | kHseOn | kHseByp | (1u << 19) | kPllOn;
        rcc_cr = (rcc_cr & ~writable) | (v & writable);
        break;
      }
      case 0x04: {
        if ((rcc_cr & kPllOn) && ((v ^ rcc_cfgr) & (0x3Fu << 16)))
          warn("PLL source or multiplier changed while the PLL is on");
        rcc_cfgr = (rcc_cfgr & (3u << 2)) | (v & ~(3u << 2));
        break;
      }
      case 0x08:
        rcc_cir = v & 0x00001F00u;
        break;  // interrupt enables; flags clear at once
      case 0x0C:
        rcc_apb2rstr = v;
        break;
      case 0x10:
        rcc_apb1rstr = v;
        break;
      case 0x14:
        rcc_ahbenr = v;
        break;
      case 0x18:
        rcc_apb2enr = v;
        break;
      case 0x1C:
        rcc_apb1enr = v;
        break;
      case 0x20:
        rcc_bdcr = v;
        break;
      case 0x24:
        rcc_csr = v;
        break;
      default:
        unmodelled_write(kRcc + off, v);
        return;
    }
    rcc_update();
  }

  // ---------------------------------------------------------------- flash
  std::uint32_t flash_read(std::uint32_t off) {
    if (off == 0) return (flash_acr & ~0x20u) | ((flash_acr & 0x10u) ? 0x20u : 0u);
    return plain_read(kFlashIf + off);
  }
  void flash_write(std::uint32_t off, std::uint32_t v) {
    if (off == 0) {
      flash_acr = v & 0x1F;
      return;
    }
    plain_write(kFlashIf + off, v);
  }

  std::uint32_t plain_read(std::uint32_t addr) {
    warn("unmodelled register read at " + hex(addr));
    auto it = plain.find(addr);
    return it == plain.end() ? 0 : it->second;
  }
  void plain_write(std::uint32_t addr, std::uint32_t v) {
    warn("unmodelled register write at " + hex(addr));
    plain[addr] = v;
  }
  std::uint32_t unmodelled_read(std::uint32_t addr) {
    warn("unmodelled peripheral read at " + hex(addr));
    return 0;
  }
  void unmodelled_write(std::uint32_t addr, std::uint32_t v) {
    warn("unmodelled peripheral write of " + hex(v) + " at " + hex(addr));
  }

  // ---------------------------------------------------------------- GPIO
  void sync_session() {
    std::uint64_t t = now_us();
    if (t > session.now_us()) session.advance_us(t - session.now_us());
  }
  void record(wire::Kind kind, std::uint32_t value) {
    sync_session();
    events.push_back({session.now_us(), kind, value});
  }

  int driven_level(int port, int pin) const {
    const GpioPort &p = gpio[port];
    return p.is_gp_output(pin) ? p.odr_bit(pin) : -1;
  }

  // After any change of a port's configuration or latch: report the panel
  // lines whose driven level changed.
  void lines_update() {
    struct Line {
      int &level;
      int port, pin;
      wire::Kind kind;
      const char *name;
    };
    Line lines[] = {{line_rst, kRstPort, kRstPin, wire::Kind::Rst, "RST"},
                    {line_dc, kDcPort, kDcPin, wire::Kind::Dc, "DC"},
                    {line_cs, kCsPort, kCsPin, wire::Kind::Cs, "CS"}};
    for (auto &l : lines) {
      int lvl = driven_level(l.port, l.pin);
      if (lvl == l.level) continue;
      if (lvl < 0) {
        warn(std::string(l.name) + " line released (pin no longer a push-pull output)");
        l.level = lvl;
        continue;
      }
      spi_update();
      if (spi_shifting) warn(std::string(l.name) + " changed while a byte was on the SPI wire");
      l.level = lvl;
      record(l.kind, std::uint32_t(lvl));
      sync_session();
      switch (l.kind) {
        case wire::Kind::Rst:
          session.rst(lvl);
          break;
        case wire::Kind::Dc:
          session.dc(lvl);
          break;
        default:
          session.cs(lvl);
          break;
      }
    }
  }

  std::uint32_t gpio_idr(int port, bool sample) {
    const GpioPort &p = gpio[port];
    std::uint32_t idr = 0;
    for (int pin = 0; pin < 16; ++pin) {
      int lvl = 0;
      if (p.is_gp_output(pin)) {
        lvl = p.odr_bit(pin);
      } else if (p.is_af_output(pin)) {
        lvl = (port == kPortA && pin == kUsartTxPin) ? 1 : 0;  // TX idles high, SCK/MOSI low
      } else if (port == kPortA && pin == kBusyPin && (p.cfg(pin) & 0xC) != 0) {
        if (sample) {
          sync_session();
          lvl = session.busy();
          events.push_back({session.now_us(), wire::Kind::Busy, std::uint32_t(lvl)});
        } else {
          lvl = session.panel().busy(now_us());
        }
      } else if ((p.cfg(pin) & 0xC) == 8) {
        lvl = p.odr_bit(pin);  // input with pull-up/down, nothing driving it
      }
      idr |= std::uint32_t(lvl) << pin;
    }
    return idr;
  }

  bool port_clocked(int port) const { return (rcc_apb2enr & (kIopAEn << port)) != 0; }

  std::uint32_t gpio_read(int port, std::uint32_t off, bool sample) {
    GpioPort &p = gpio[port];
    switch (off) {
      case 0x00:
        return p.crl;
      case 0x04:
        return p.crh;
      case 0x08:
        return gpio_idr(port, sample);
      case 0x0C:
        return p.odr;
      case 0x10:
      case 0x14:
        return 0;  // BSRR, BRR are write-only
      case 0x18:
        return p.lckr;
    }
    return unmodelled_read(kGpioA + 0x400u * port + off);
  }

  void gpio_write(int port, std::uint32_t off, std::uint32_t v) {
    GpioPort &p = gpio[port];
    switch (off) {
      case 0x00:
        p.crl = v;
        break;
      case 0x04:
        p.crh = v;
        break;
      case 0x08:
        return;  // IDR is read-only
      case 0x0C:
        p.odr = v & 0xFFFF;
        break;
      case 0x10:
        p.odr = ((p.odr | (v & 0xFFFF)) & ~(v >> 16)) & 0xFFFF;
        break;  // set wins over reset
      case 0x14:
        p.odr &= ~(v & 0xFFFF);
        break;
      case 0x18:
        p.lckr = v;
        break;
      default:
        unmodelled_write(kGpioA + 0x400u * port + off, v);
        return;
    }
    lines_update();
  }

  // ---------------------------------------------------------------- AFIO
  std::uint32_t afio_read(std::uint32_t off) {
    switch (off) {
      case 0x00:
        return afio_evcr;
      case 0x04:
        return afio_mapr & ~(7u << 24);  // SWJ_CFG is write-only (9.4.2)
      case 0x08:
      case 0x0C:
      case 0x10:
      case 0x14:
        return afio_exticr[(off - 8) / 4];
      case 0x1C:
        return afio_mapr2;
    }
    return unmodelled_read(kAfio + off);
  }
  void afio_write(std::uint32_t off, std::uint32_t v) {
    switch (off) {
      case 0x00:
        afio_evcr = v;
        break;
      case 0x04:
        afio_mapr = v;
        break;
      case 0x08:
      case 0x0C:
      case 0x10:
      case 0x14:
        afio_exticr[(off - 8) / 4] = v;
        break;
      case 0x1C:
        afio_mapr2 = v;
        break;
      default:
        unmodelled_write(kAfio + off, v);
    }
  }

  // ---------------------------------------------------------------- SPI1
  // Master transmit, RM0008 25.3.3 and 25.3.5: a write to DR fills the TX
  // buffer; the byte moves to the shift register when that is free (TXE
  // sets again) and takes 8 SCK periods of PCLK2 / 2^(BR+1); BSY stays set
  // while a byte is shifted or waiting.
  std::uint64_t spi_bit_ps() const { return pclk2_ps() * (2u << ((spi_cr1 >> 3) & 7)); }
  bool spi_enabled() const { return (spi_cr1 & (1u << 6)) && (spi_cr1 & (1u << 2)); }

  void spi_start(std::uint64_t t_ps) {
    spi_txbuf_full = false;
    spi_shifting = true;
    const bool dff16 = spi_cr1 & (1u << 11);
    spi_shift_end_ps = t_ps + (dff16 ? 16 : 8) * spi_bit_ps();
    std::uint16_t frame = spi_txbuf;
    if ((spi_cr1 & 3u) != 0) warn("SPI1 not in mode 0 (CPOL/CPHA set); the panel samples on rising edges");
    if (spi_cr1 & (1u << 15)) warn("SPI1 in bidirectional mode");
    const GpioPort &a = gpio[kPortA];
    if (!a.is_af_output(kSckPin) || !a.is_af_output(kMosiPin) || (afio_mapr & 1u)) {
      warn("SPI1 byte sent but PA5/PA7 are not SPI1 alternate-function outputs");
      return;
    }
    std::vector<std::uint8_t> bytes;
    if (dff16) {
      warn("SPI1 in 16-bit frame format");
      bytes = {std::uint8_t(frame >> 8), std::uint8_t(frame)};
    } else {
      bytes = {std::uint8_t(frame)};
    }
    for (auto b : bytes) {
      if (spi_cr1 & (1u << 7)) {
        warn("SPI1 sends LSB first; the panel reads MSB first");
        b = reverse_bits(b);
      }
      std::uint64_t t_us = std::max<std::uint64_t>(t_ps / 1'000'000, session.now_us());
      if (t_us > session.now_us()) session.advance_us(t_us - session.now_us());
      events.push_back({session.now_us(), wire::Kind::Spi, b});
      session.spi(b);
    }
  }

  void spi_update() {
    while (spi_shifting && now_ps >= spi_shift_end_ps) {
      spi_shifting = false;
      if (spi_rxne) spi_ovr = true;  // nothing read the last byte
      spi_rxne = true;
      if (spi_txbuf_full && spi_enabled()) spi_start(spi_shift_end_ps);
    }
    if (!spi_shifting && spi_txbuf_full && spi_enabled()) spi_start(now_ps);
  }

  std::uint32_t spi_sr() const {
    bool bsy = spi_shifting || (spi_txbuf_full && spi_enabled());
    return (spi_rxne ? 1u : 0u) | (spi_txbuf_full ? 0u : 2u) | (spi_modf ? 0x20u : 0u) |
           (spi_ovr ? 0x40u : 0u) | (bsy ? 0x80u : 0u);
  }

  std::uint32_t spi_read(std::uint32_t off) {
    spi_update();
    switch (off) {
      case 0x00:
        return spi_cr1;
      case 0x04:
        return spi_cr2;
      case 0x08: {
        std::uint32_t sr = spi_sr();
        if (spi_ovr && spi_dr_read_after_ovr) spi_ovr = false;  // DR read then SR read (25.4.7)
        spi_dr_read_after_ovr = false;
        return sr;
      }
      case 0x0C:
        spi_rxne = false;
        if (spi_ovr) spi_dr_read_after_ovr = true;
        return 0xFF;  // MISO not connected; reads as the idle level
      case 0x10:
        return spi_crcpr;
      case 0x14:
      case 0x18:
        return 0;
      case 0x1C:
        return spi_i2scfgr;
      case 0x20:
        return spi_i2spr;
    }
    return unmodelled_read(kSpi1 + off);
  }

  void spi_write(std::uint32_t off, std::uint32_t v) {
    spi_update();
    switch (off) {
      case 0x00: {
        bool was_on = spi_cr1 & (1u << 6);
        spi_cr1 = v & 0xFFFF;
        bool master = spi_cr1 & (1u << 2), ssm = spi_cr1 & (1u << 9), ssi = spi_cr1 & (1u << 8);
        if (master && (spi_cr1 & (1u << 6)) && ((ssm && !ssi) || (!ssm && !(spi_cr2 & 4u)))) {
          // NSS low in master mode: mode fault clears MSTR and SPE (25.3.10).
          warn("SPI1 mode fault: master with NSS low");
          spi_modf = true;
          spi_cr1 &= ~((1u << 2) | (1u << 6));
        }
        if (was_on && !(spi_cr1 & (1u << 6)) && spi_shifting) warn("SPI1 switched off during a transfer");
        spi_update();
        break;
      }
      case 0x04:
        spi_cr2 = v & 0xF7;
        break;
      case 0x08:
        spi_ovr = spi_ovr && (v & 0x40);
        break;
      case 0x0C:
        if (spi_txbuf_full) warn("SPI1 DR written while TXE was clear: a byte was lost");
        spi_txbuf = std::uint16_t(v);
        spi_txbuf_full = true;
        spi_update();
        break;
      case 0x10:
        spi_crcpr = v & 0xFFFF;
        break;
      case 0x1C:
        spi_i2scfgr = v;
        break;
      case 0x20:
        spi_i2spr = v;
        break;
      default:
        unmodelled_write(kSpi1 + off, v);
    }
  }

  // ---------------------------------------------------------------- USART2
  // Transmitter, RM0008 27.3.2: TXE clears on a DR write and sets when the
  // byte moves to the shift register; TC sets when a frame has left and the
  // buffer is empty. Baud = PCLK1 / USARTDIV, USARTDIV = BRR / 16 (27.3.4),
  // so one bit lasts BRR PCLK1 cycles.
  std::uint64_t us_bit_ps() const { return pclk1_ps() * std::max<std::uint32_t>(us_brr & 0xFFFF, 1); }

  void us_start(std::uint64_t t_ps) {
    us_txbuf_full = false;
    us_shifting = true;
    const bool nine = us_cr1 & (1u << 12);
    const std::uint32_t stop_half_bits[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
    std::uint64_t half_bits = 2 * (1 + (nine ? 9 : 8)) + stop_half_bits[(us_cr2 >> 12) & 3];
    us_shift_end_ps = t_ps + half_bits * us_bit_ps() / 2;
    std::uint8_t byte = std::uint8_t(us_txbuf);
    if (!gpio[kPortA].is_af_output(kUsartTxPin) || (afio_mapr & (1u << 3))) {
      warn("USART2 transmits but PA2 is not its alternate-function output");
      return;
    }
    // The terminal on the other end listens at 115200 8N1.
    const double baud = double(kPsPerSecond) / double(us_bit_ps());
    const bool format_ok = !nine && !(us_cr1 & (1u << 10));
    if (!format_ok) warn("USART2 frame format is not 8N1");
    if (baud < 115200 * 0.98 || baud > 115200 * 1.02)
      warn("USART2 runs at " + std::to_string(int(baud)) + " baud");
    if (!format_ok || baud < 115200 * 0.98 || baud > 115200 * 1.02) byte = '?';
    console.push_back({t_ps / 1'000'000, byte});
    if (opt.console_echo) opt.console_echo->put(char(byte)).flush();
  }

  void us_update() {
    while (us_shifting && now_ps >= us_shift_end_ps) {
      us_shifting = false;
      if (us_txbuf_full) {
        us_start(us_shift_end_ps);
      } else {
        us_tc = true;
      }
    }
  }

  bool us_on() const { return (us_cr1 & (1u << 13)) && (us_cr1 & (1u << 3)); }

  std::uint32_t us_read(std::uint32_t off) {
    us_update();
    switch (off) {
      case 0x00:
        return (us_txbuf_full ? 0u : 0x80u) | (us_tc ? 0x40u : 0u);
      case 0x04:
        return 0;  // nothing arrives on PA3
      case 0x08:
        return us_brr;
      case 0x0C:
        return us_cr1;
      case 0x10:
        return us_cr2;
      case 0x14:
        return us_cr3;
      case 0x18:
        return us_gtpr;
    }
    return unmodelled_read(kUsart2 + off);
  }

  void us_write(std::uint32_t off, std::uint32_t v) {
    us_update();
    switch (off) {
      case 0x00:
        if (!(v & 0x40)) us_tc = false;  // TC is cleared by writing 0
        break;
      case 0x04:
        if (!us_on()) {
          warn("USART2 DR written with the USART or its transmitter off");
          break;
        }
        if (us_txbuf_full) warn("USART2 DR written while TXE was clear: a character was lost");
        us_txbuf = std::uint16_t(v & 0x1FF);
        us_txbuf_full = true;
        us_tc = false;
        if (!us_shifting) us_start(now_ps);
        break;
      case 0x08:
        us_brr = v & 0xFFFF;
        break;
      case 0x0C:
        us_cr1 = v & 0x3FFF;
        break;
      case 0x10:
        us_cr2 = v & 0x7F7F;
        break;
      case 0x14:
        us_cr3 = v & 0x7FF;
        break;
      case 0x18:
        us_gtpr = v & 0xFFFF;
        break;
      default:
        unmodelled_write(kUsart2 + off, v);
    }
  }

  // ---------------------------------------------------------------- SysTick
  // ARMv7-M B3.3: counts down from LOAD at HCLK (CLKSOURCE = 1) or at the
  // external reference, HCLK/8 on this chip (RM0008 7.2); reaching 0 sets
  // COUNTFLAG and, with TICKINT, pends the SysTick exception.
  std::uint64_t st_clk_ps() const { return (st_ctrl & 4u) ? hclk_ps() : hclk_ps() * 8; }
  std::uint64_t st_period_ps() const { return std::uint64_t((st_load & 0xFFFFFF) + 1) * st_clk_ps(); }
  bool st_running() const { return (st_ctrl & 1u) && st_load != 0; }
  void st_restart() { st_due_ps = now_ps + st_period_ps(); }

  void st_update() {
    if (!st_running()) return;
    while (now_ps >= st_due_ps) {
      st_countflag = true;
      if (st_ctrl & 2u) st_pending = true;
      st_due_ps += st_period_ps();
      if (st_due_ps + st_period_ps() < now_ps) st_due_ps = now_ps + st_period_ps();
    }
  }

  std::uint32_t st_val() const {
    if (!st_running()) return 0;
    std::uint64_t left = (st_due_ps > now_ps ? st_due_ps - now_ps : 0) / st_clk_ps();
    return std::uint32_t(std::min<std::uint64_t>(left, st_load & 0xFFFFFF));
  }

  // ---------------------------------------------------------------- PPB
  std::uint32_t ppb_read(std::uint32_t addr, bool side_effects) {
    if (addr >= kSysTick && addr < kSysTick + 0x10) {
      st_update();
      switch (addr - kSysTick) {
        case 0x0: {
          std::uint32_t v = st_ctrl | (st_countflag ? (1u << 16) : 0u);
          if (side_effects) st_countflag = false;
          return v;
        }
        case 0x4:
          return st_load;
        case 0x8:
          return st_val();
        case 0xC:
          return 0x00002328;  // CALIB: TENMS = 9000 (1 ms at 72 MHz / 8)
      }
    }
    if (addr >= kNvic && addr < kNvic + 0x0C) return nvic_iser[(addr - kNvic) / 4];
    if (addr >= kNvic + 0x80 && addr < kNvic + 0x8C) return nvic_iser[(addr - kNvic - 0x80) / 4];
    if (addr >= 0xE000E400 && addr < 0xE000E400 + nvic_ipr.size()) {
      std::uint32_t i = addr - 0xE000E400;
      std::uint32_t v = 0;
      for (std::uint32_t k = 0; k < 4 && i + k < nvic_ipr.size(); ++k)
        v |= std::uint32_t(nvic_ipr[i + k]) << (8 * k);
      return v;
    }
    switch (addr) {
      case kScb + 0x00:
        return 0x411FC231;  // CPUID: Cortex-M3 r1p1
      case kScb + 0x04: {   // ICSR: VECTACTIVE, PENDSTSET
        std::uint32_t ipsr = reg(UC_ARM_REG_IPSR) & 0x1FF;
        return ipsr | (st_pending ? (1u << 26) : 0u);
      }
      case kScb + 0x08:
        return scb_vtor;
      case kScb + 0x0C:
        return 0xFA050000u | (scb_aircr_prigroup << 8);
      case kScb + 0x10:
        return scb_scr;
      case kScb + 0x14:
        return scb_ccr;
      case kScb + 0x18:
      case kScb + 0x1C:
      case kScb + 0x20:
        return shpr[(addr - kScb - 0x18) / 4];
      case kScb + 0x24:
        return scb_shcsr;
    }
    if (!side_effects) return 0;
    return plain_read(addr);
  }

  void ppb_write(std::uint32_t addr, std::uint32_t v, std::uint32_t mask) {
    if (addr >= kSysTick && addr < kSysTick + 0x10) {
      st_update();
      switch (addr - kSysTick) {
        case 0x0: {
          bool was = st_ctrl & 1u;
          st_ctrl = v & 7u;
          if (!was && (st_ctrl & 1u)) st_restart();
          if (!(st_ctrl & 2u)) st_pending = false;
          return;
        }
        case 0x4:
          st_load = v & 0xFFFFFF;
          return;
        case 0x8:  // any write clears the counter and COUNTFLAG; reload on the next clock
          st_countflag = false;
          st_restart();
          return;
        default:
          return;
      }
    }
    if (addr >= kNvic && addr < kNvic + 0x0C) {
      if (v) warn("a device interrupt was enabled; this board never raises device interrupts");
      nvic_iser[(addr - kNvic) / 4] |= v;
      return;
    }
    if (addr >= kNvic + 0x80 && addr < kNvic + 0x8C) {
      nvic_iser[(addr - kNvic - 0x80) / 4] &= ~v;
      return;
    }
    if (addr >= kNvic + 0x100 && addr < kNvic + 0x20C) return;  // pending set/clear: nothing to pend
    if (addr >= 0xE000E400 && addr < 0xE000E400 + nvic_ipr.size()) {
      std::uint32_t i = addr - 0xE000E400;
      for (std::uint32_t k = 0; k < 4 && i + k < nvic_ipr.size(); ++k)
        if (mask & (0xFFu << (8 * k))) nvic_ipr[i + k] = std::uint8_t((v >> (8 * k)) & 0xF0);
      return;
    }
    switch (addr) {
      case kScb + 0x04:
        if (v & (1u << 26)) st_pending = true;
        if (v & (1u << 25)) st_pending = false;
        if (v & ((1u << 31) | (1u << 28))) warn("NMI or PendSV pended; not modelled");
        return;
      case kScb + 0x08:
        scb_vtor = v & 0x3FFFFF80u;
        return;
      case kScb + 0x0C:
        if ((v >> 16) != 0x05FA) {
          warn("AIRCR written without VECTKEY; write ignored");
          return;
        }
        scb_aircr_prigroup = (v >> 8) & 7;
        if (v & 4u) warn("system reset requested through AIRCR; not modelled");
        return;
      case kScb + 0x10:
        scb_scr = v & 0x16;
        return;
      case kScb + 0x14:
        scb_ccr = v & 0x31B;
        return;
      case kScb + 0x18:
      case kScb + 0x1C:
      case kScb + 0x20: {
        // Byte-addressable; STM32F1 implements the top 4 priority bits.
        std::uint32_t &r = shpr[(addr - kScb - 0x18) / 4];
        r = (r & ~mask) | (v & mask & 0xF0F0F0F0u);
        return;
      }
      case kScb + 0x24:
        scb_shcsr = v;
        return;
    }
    plain_write(addr, v);
  }

  // ---------------------------------------------------------------- dispatch
  // Registers are 32 bits wide; narrower accesses read the word and shift,
  // and write only the addressed bytes.
  std::uint32_t periph_read(std::uint32_t addr, bool side_effects) {
    const std::uint32_t off = addr & 0x3FF, base = addr & ~0x3FFu;
    if (base == kRcc) return rcc_read(off);
    if (base == kFlashIf) return flash_read(off);
    if (base >= kGpioA && base <= kGpioE) {
      int port = int((base - kGpioA) / 0x400);
      if (port > 3) return unmodelled_read(addr);
      if (!port_clocked(port)) return clock_off(addr, "GPIO" + std::string(1, char('A' + port)));
      return gpio_read(port, off, side_effects);
    }
    if (base == kAfio) return (rcc_apb2enr & kAfioEn) ? afio_read(off) : clock_off(addr, "AFIO");
    if (base == kSpi1) {
      if (!(rcc_apb2enr & kSpi1En)) return clock_off(addr, "SPI1");
      if (!side_effects) {
        spi_update();
        return off == 0x08 ? spi_sr() : off == 0x0C ? 0xFF : spi_read(off);
      }
      return spi_read(off);
    }
    if (base == kUsart2) return (rcc_apb1enr & kUsart2En) ? us_read(off) : clock_off(addr, "USART2");
    return side_effects ? unmodelled_read(addr) : 0;
  }

  void periph_write(std::uint32_t addr, std::uint32_t v, std::uint32_t mask) {
    const std::uint32_t off = addr & 0x3FF, base = addr & ~0x3FFu;
    auto merged = [&](std::uint32_t old) { return (old & ~mask) | (v & mask); };
    if (base == kRcc) return rcc_write(off, merged(rcc_read(off)));
    if (base == kFlashIf) return flash_write(off, merged(flash_read(off)));
    if (base >= kGpioA && base <= kGpioE) {
      int port = int((base - kGpioA) / 0x400);
      if (port > 3) return unmodelled_write(addr, v);
      if (!port_clocked(port)) return (void)clock_off(addr, "GPIO" + std::string(1, char('A' + port)));
      const bool action = off == 0x10 || off == 0x14;  // BSRR and BRR act on the bits written
      return gpio_write(port, off, action ? (v & mask) : merged(gpio_read(port, off, false)));
    }
    if (base == kAfio) {
      if (!(rcc_apb2enr & kAfioEn)) return (void)clock_off(addr, "AFIO");
      return afio_write(off, merged(off == 0x04 ? afio_mapr : afio_read(off)));
    }
    if (base == kSpi1) {
      if (!(rcc_apb2enr & kSpi1En)) return (void)clock_off(addr, "SPI1");
      return spi_write(off, off == 0x0C ? (v & mask) : merged(spi_read_plain(off)));
    }
    if (base == kUsart2) {
      if (!(rcc_apb1enr & kUsart2En)) return (void)clock_off(addr, "USART2");
      return us_write(off, off == 0x04 ? (v & mask) : off == 0x00 ? (v | ~mask) : merged(us_read(off)));
    }
    unmodelled_write(addr, v);
  }

  std::uint32_t spi_read_plain(std::uint32_t off) {
    switch (off) {
      case 0x00:
        return spi_cr1;
      case 0x04:
        return spi_cr2;
      case 0x08:
        return spi_sr();
      case 0x10:
        return spi_crcpr;
      case 0x1C:
        return spi_i2scfgr;
      case 0x20:
        return spi_i2spr;
    }
    return 0;
  }

  std::uint32_t clock_off(std::uint32_t addr, const std::string &name) {
    warn(name + " accessed at " + hex(addr) + " with its clock off in RCC");
    return 0;
  }

  static std::uint32_t size_mask(unsigned size, std::uint32_t shift) {
    std::uint32_t m = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
    return m << shift;
  }

  static std::uint64_t mmio_read_periph(uc_engine *, std::uint64_t offset, unsigned size, void *user) {
    auto *self = static_cast<Impl *>(user);
    std::uint32_t addr = kPeriphBase + std::uint32_t(offset);
    std::uint32_t shift = (addr & 3) * 8;
    std::uint32_t v = self->periph_read(addr & ~3u, true);
    return (v >> shift) & (size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1));
  }
  static void mmio_write_periph(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value,
                                void *user) {
    auto *self = static_cast<Impl *>(user);
    std::uint32_t addr = kPeriphBase + std::uint32_t(offset);
    std::uint32_t shift = (addr & 3) * 8;
    ++self->mmio_writes;
    self->periph_write(addr & ~3u, std::uint32_t(value) << shift, size_mask(size, shift));
  }
  // Bit-band alias, ARMv7-M B2.5 / RM0008 3.3.2: alias offset
  // byte_offset * 32 + bit * 4 is that bit of that peripheral byte.
  static void bitband_target(std::uint64_t offset, std::uint32_t &word, std::uint32_t &bit) {
    const std::uint32_t byte_offset = std::uint32_t(offset / 32);
    word = kPeriphBase + (byte_offset & ~3u);
    bit = (byte_offset & 3u) * 8 + std::uint32_t(offset % 32) / 4;
  }
  static std::uint64_t mmio_read_bitband(uc_engine *, std::uint64_t offset, unsigned, void *user) {
    auto *self = static_cast<Impl *>(user);
    std::uint32_t word, bit;
    bitband_target(offset, word, bit);
    return (self->periph_read(word, true) >> bit) & 1u;
  }
  static void mmio_write_bitband(uc_engine *, std::uint64_t offset, unsigned, std::uint64_t value,
                                 void *user) {
    auto *self = static_cast<Impl *>(user);
    std::uint32_t word, bit;
    bitband_target(offset, word, bit);
    ++self->mmio_writes;
    std::uint32_t off = word & 0x3FF;
    bool action = (word & ~0x3FFu) >= kGpioA && (word & ~0x3FFu) <= kGpioE && (off == 0x10 || off == 0x14);
    std::uint32_t old = action ? 0 : self->periph_read(word, false);
    std::uint32_t nv = (value & 1u) ? (old | (1u << bit)) : (old & ~(1u << bit));
    self->periph_write(word, nv, 0xFFFFFFFFu);
  }
  static std::uint64_t mmio_read_ppb(uc_engine *, std::uint64_t offset, unsigned size, void *user) {
    auto *self = static_cast<Impl *>(user);
    std::uint32_t addr = kPpbBase + std::uint32_t(offset);
    std::uint32_t shift = (addr & 3) * 8;
    std::uint32_t v = self->ppb_read(addr & ~3u, true);
    return (v >> shift) & (size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1));
  }
  static void mmio_write_ppb(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void *user) {
    auto *self = static_cast<Impl *>(user);
    std::uint32_t addr = kPpbBase + std::uint32_t(offset);
    std::uint32_t shift = (addr & 3) * 8;
    ++self->mmio_writes;
    const PpbWrite w{addr & ~3u, std::uint32_t(value) << shift, size_mask(size, shift)};
    if (self->ppb_log.size() < 10'000) self->ppb_log.push_back(w);
    self->ppb_write(w.addr, w.value, w.mask);
  }

  // ---------------------------------------------------------------- core
  std::uint32_t count_instructions(std::uint64_t addr, std::uint32_t size) {
    const std::uint64_t key = (addr << 16) | (size & 0xFFFF);
    auto it = block_instr.find(key);
    if (it != block_instr.end()) return it->second;
    std::vector<std::uint8_t> code(size);
    std::uint32_t n = 0;
    if (size && uc_mem_read(uc, addr, code.data(), size) == UC_ERR_OK) {
      for (std::uint32_t i = 0; i + 1 < size;) {
        std::uint16_t hw = std::uint16_t(code[i] | code[i + 1] << 8);
        std::uint16_t top = hw >> 11;
        i += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;  // 32-bit Thumb-2 encodings
        ++n;
      }
    }
    if (n == 0) n = 1;
    block_instr.emplace(key, n);
    return n;
  }

  void request_stop(StopReason reason, std::uint32_t pc, const std::string &detail) {
    pending = Pending::Stop;
    stop_result.reason = reason;
    stop_result.pc = pc;
    stop_result.detail = detail;
    stop_result.in_handler = (reg(UC_ARM_REG_IPSR) & 0x1FF) != 0;
    uc_emu_stop(uc);
  }

  // The earliest time something outside the core changes what a polling
  // loop could read; UINT64_MAX when nothing ever will.
  std::uint64_t next_change_ps() const {
    std::uint64_t t = UINT64_MAX;
    if (st_running() && (st_ctrl & 2u)) t = std::min(t, st_due_ps);
    if (st_running() && !(st_ctrl & 2u)) t = std::min(t, st_due_ps);  // COUNTFLAG
    if (spi_shifting) t = std::min(t, spi_shift_end_ps);
    if (us_shifting) t = std::min(t, us_shift_end_ps);
    return t;
  }

  Snapshot snapshot() const {
    Snapshot s{};
    for (std::size_t i = 0; i < kSnapshotRegs.size(); ++i) s[i] = reg(kSnapshotRegs[i]);
    return s;
  }

  // A loop that comes back to the same block with every register unchanged
  // and no peripheral written in between only waits for memory to change.
  void check_polling(std::uint32_t pc) {
    Seen *prev = nullptr;
    for (std::size_t k = 1; k <= ring.size(); ++k) {
      Seen &s = ring[(ring_next + ring.size() - k) % ring.size()];
      if (s.pc == pc) {
        prev = &s;
        break;
      }
    }
    Seen &cur = ring[ring_next];
    ring_next = (ring_next + 1) % ring.size();
    if (!prev) {
      cur = Seen{pc, false, {}, mmio_writes, epoch};
      return;
    }
    Snapshot snap = snapshot();
    const bool looping =
        prev->has_snap && prev->snap == snap && prev->mmio_writes == mmio_writes && prev->epoch == epoch;
    cur = Seen{pc, true, snap, mmio_writes, epoch};
    if (!looping) return;

    const bool handler = (snap[16] & 0x1FF) != 0;
    if (idle_valid && idle_pc == pc && idle_snap == snap) {
      if (now_ps - idle_since_ps >= std::uint64_t(opt.idle_stop_ms) * 1'000'000'000ull) {
        request_stop(StopReason::Idle, pc, "spinning unchanged at " + hex(pc));
        return;
      }
    } else {
      idle_valid = true;
      idle_pc = pc;
      idle_snap = snap;
      idle_since_ps = now_ps;
    }
    // In a handler no SysTick can come; only the serial ports still move.
    std::uint64_t t = next_change_ps();
    if (handler) {
      t = UINT64_MAX;
      if (spi_shifting) t = std::min(t, spi_shift_end_ps);
      if (us_shifting) t = std::min(t, us_shift_end_ps);
    }
    if (t == UINT64_MAX) {
      request_stop(StopReason::Idle, pc,
                   std::string("stuck at ") + hex(pc) + (handler ? " in a handler" : ""));
      return;
    }
    if (t > limit_ps) t = limit_ps;
    if (t > now_ps) now_ps = t;
  }

  static void on_block(uc_engine *, std::uint64_t addr, std::uint32_t size, void *user) {
    static_cast<Impl *>(user)->block(std::uint32_t(addr), size);
  }

  void block(std::uint32_t addr, std::uint32_t size) {
    if (pending != Pending::None) return;
    if (skip_breakpoint_once) {
      skip_breakpoint_once = false;
    } else if (!breakpoints.empty() &&
               std::find(breakpoints.begin(), breakpoints.end(), addr) != breakpoints.end()) {
      stop_pc = addr;
      request_stop(StopReason::Breakpoint, addr, "breakpoint at " + hex(addr));
      return;
    }
    if (now_ps >= limit_ps) {
      stop_pc = addr;
      request_stop(StopReason::RunLimit, addr, "run limit reached");
      return;
    }
    if (now_ps >= st_due_ps) st_update();
    if (st_pending && !in_tick_handler && (reg(UC_ARM_REG_IPSR) & 0x1FF) == 0 &&
        (reg(UC_ARM_REG_PRIMASK) & 1) == 0) {
      stop_pc = addr;
      pending = Pending::Tick;
      uc_emu_stop(uc);
      return;
    }
    check_polling(addr);
    if (pending != Pending::None) {
      stop_pc = addr;
      return;
    }
    const std::uint32_t n = count_instructions(addr, size);
    instr += n;
    now_ps += n * sysclk_ps;
  }

  static void on_intr(uc_engine *, std::uint32_t intno, void *user) {
    auto *self = static_cast<Impl *>(user);
    if (intno == kIntExceptionExit) {
      self->pending = Pending::ExceptionReturn;
      uc_emu_stop(self->uc);
      return;
    }
    self->request_stop(StopReason::Fault, self->reg(UC_ARM_REG_PC),
                       "core exception " + std::to_string(intno) + " at " + hex(self->reg(UC_ARM_REG_PC)));
  }

  std::uint32_t read_mem32(std::uint32_t addr) {
    std::uint32_t v = 0;
    if (uc_mem_read(uc, addr, &v, 4) != UC_ERR_OK) throw std::runtime_error("cannot read " + hex(addr));
    return v;
  }
  void write_mem32(std::uint32_t addr, std::uint32_t v) {
    if (uc_mem_write(uc, addr, &v, 4) != UC_ERR_OK) throw std::runtime_error("cannot write " + hex(addr));
  }

  // Exception entry, ARMv7-M B1.5.6: push R0-R3, R12, LR, the return
  // address and xPSR on the main stack, 8-byte aligned (bit 9 of the stacked
  // xPSR tells the padding), LR = EXC_RETURN, IPSR = exception number.
  std::uint32_t enter_systick(std::uint32_t return_pc) {
    std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::uint32_t xpsr = reg(UC_ARM_REG_XPSR) | (1u << 24);
    std::uint32_t frame = sp - 32;
    if (frame & 4) {
      frame -= 4;
      xpsr |= 1u << 9;
    } else {
      xpsr &= ~(1u << 9);
    }
    const std::uint32_t words[8] = {
        reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
        reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), return_pc & ~1u,    xpsr};
    for (int i = 0; i < 8; ++i) write_mem32(frame + 4u * i, words[i]);
    set_reg(UC_ARM_REG_SP, frame);
    set_reg(UC_ARM_REG_LR, kExcReturnThreadMsp);
    set_reg(UC_ARM_REG_IPSR, kSysTickException);
    st_pending = false;
    in_tick_handler = true;
    ++epoch;
    ++ticks_delivered;
    // Entry takes 12 cycles on a Cortex-M3 (TRM 5.5.1).
    now_ps += 12 * sysclk_ps;
    return read_mem32(scb_vtor + 4 * kSysTickException);
  }

  // Exception return, B1.5.8: pop the frame, restore xPSR, undo the padding.
  std::uint32_t leave_exception() {
    std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::uint32_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = read_mem32(sp + 4u * i);
    set_reg(UC_ARM_REG_R0, w[0]);
    set_reg(UC_ARM_REG_R1, w[1]);
    set_reg(UC_ARM_REG_R2, w[2]);
    set_reg(UC_ARM_REG_R3, w[3]);
    set_reg(UC_ARM_REG_R12, w[4]);
    set_reg(UC_ARM_REG_LR, w[5]);
    sp += 32 + ((w[7] & (1u << 9)) ? 4 : 0);
    set_reg(UC_ARM_REG_SP, sp);
    set_reg(UC_ARM_REG_XPSR, w[7] & ~(1u << 9));
    set_reg(UC_ARM_REG_IPSR, w[7] & 0x1FF);
    in_tick_handler = false;
    ++epoch;
    now_ps += 10 * sysclk_ps;
    return w[6];
  }

  RunResult run() {
    for (;;) {
      pending = Pending::None;
      uc_err e = uc_emu_start(uc, resume_pc | 1u, 0, 0, 0);
      if (e != UC_ERR_OK) {
        RunResult r;
        r.reason = StopReason::Fault;
        r.pc = reg(UC_ARM_REG_PC);
        r.in_handler = (reg(UC_ARM_REG_IPSR) & 0x1FF) != 0;
        r.detail = std::string("engine stopped: ") + uc_strerror(e) + " at " + hex(r.pc);
        resume_pc = r.pc;
        return finish_run(r);
      }
      switch (pending) {
        case Pending::Tick:
          try {
            resume_pc = enter_systick(stop_pc);
          } catch (const std::exception &ex) {
            return finish_run(fault(std::string("SysTick entry failed: ") + ex.what()));
          }
          break;
        case Pending::ExceptionReturn:
          try {
            resume_pc = leave_exception();
          } catch (const std::exception &ex) {
            return finish_run(fault(std::string("exception return failed: ") + ex.what()));
          }
          break;
        case Pending::Stop:
          resume_pc = stop_pc ? stop_pc : stop_result.pc;
          if (stop_result.reason == StopReason::Breakpoint) skip_breakpoint_once = true;
          return finish_run(stop_result);
        case Pending::None:
          return finish_run(fault("engine stopped without a reason"));
      }
    }
  }

  RunResult fault(const std::string &detail) {
    RunResult r;
    r.reason = StopReason::Fault;
    r.pc = reg(UC_ARM_REG_PC);
    r.detail = detail;
    return r;
  }

  RunResult finish_run(RunResult r) {
    spi_update();
    us_update();
    sync_session();
    for (auto &s : ring) s = Seen{};
    stop_pc = 0;
    return r;
  }
};

Board::Board(const ElfImage &image, BoardOptions options)
    : impl_(std::make_unique<Impl>(image, std::move(options))) {}
Board::~Board() = default;

RunResult Board::run() { return impl_->run(); }

void Board::set_breakpoint(std::uint32_t addr) { impl_->breakpoints.push_back(addr & ~1u); }
void Board::clear_breakpoints() { impl_->breakpoints.clear(); }

Board::CallResult Board::call(std::uint32_t addr, std::initializer_list<std::uint32_t> args) {
  Impl &m = *impl_;
  static const int kSaved[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
  std::uint32_t saved[std::size(kSaved)];
  for (std::size_t i = 0; i < std::size(kSaved); ++i) saved[i] = m.reg(kSaved[i]);
  const std::uint32_t back = m.resume_pc & ~1u;
  const bool had_bp = std::find(m.breakpoints.begin(), m.breakpoints.end(), back) != m.breakpoints.end();
  if (!had_bp) m.breakpoints.push_back(back);

  const int arg_regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  int i = 0;
  for (std::uint32_t a : args) {
    if (i < 4) m.set_reg(arg_regs[i], a);
    ++i;
  }
  m.set_reg(UC_ARM_REG_LR, back | 1u);
  m.resume_pc = addr | 1u;
  m.skip_breakpoint_once = false;
  CallResult r;
  const std::uint64_t t0 = m.now_ps;
  r.stop = m.run();
  r.elapsed_ps = m.now_ps - t0;
  r.r0 = m.reg(UC_ARM_REG_R0);
  if (!had_bp) m.breakpoints.erase(std::find(m.breakpoints.begin(), m.breakpoints.end(), back));
  if (r.stop.reason == StopReason::Breakpoint && r.stop.pc == back) {
    for (std::size_t k = 0; k < std::size(kSaved); ++k) m.set_reg(kSaved[k], saved[k]);
    m.resume_pc = back | 1u;
    m.skip_breakpoint_once = true;
  }
  return r;
}

std::uint64_t Board::now_ps() const { return impl_->now_ps; }
std::uint64_t Board::now_us() const { return impl_->now_us(); }
std::uint64_t Board::instructions() const { return impl_->instr; }
std::uint64_t Board::systicks() const { return impl_->ticks_delivered; }
Clocks Board::clocks() const { return impl_->clocks(); }

std::uint32_t Board::peek(std::uint32_t addr) const {
  Impl &m = *impl_;
  addr &= ~3u;
  if (addr >= kPeriphBase && addr < kPeriphBase + kPeriphSize) {
    const std::uint32_t base = addr & ~0x3FFu, off = addr & 0x3FF;
    if (base == kAfio && off == 0x04) return m.afio_mapr;  // including the write-only SWJ_CFG
    if (base == kUsart2 && off == 0x04) return m.us_txbuf;
    if (base == kSpi1 && off == 0x0C) return m.spi_txbuf;
    const auto warnings = m.warnings.size();
    std::uint32_t v = m.periph_read(addr, false);
    m.warnings.resize(warnings);  // peeking is not the firmware's doing
    return v;
  }
  if (addr >= kPpbBase && addr < kPpbBase + kPpbSize) {
    if (addr == kSysTick) return m.st_ctrl | (m.st_countflag ? (1u << 16) : 0u);
    return m.ppb_read(addr, false);
  }
  return m.read_mem32(addr);
}

std::uint32_t Board::core_reg(int uc_arm_reg) const { return impl_->reg(uc_arm_reg); }
const ElfImage &Board::image() const { return impl_->image; }
std::optional<std::uint32_t> Board::symbol(const std::string &name) const {
  auto s = impl_->image.symbol(name);
  if (!s) return std::nullopt;
  return s->value;
}

const std::vector<ConsoleByte> &Board::console_bytes() const { return impl_->console; }
std::string Board::console() const {
  std::string s;
  for (const auto &b : impl_->console) s.push_back(char(b.value));
  return s;
}
const std::vector<wire::Event> &Board::events() const { return impl_->events; }
const std::vector<BoardWarning> &Board::warnings() const { return impl_->warnings; }
const std::vector<PpbWrite> &Board::ppb_writes() const { return impl_->ppb_log; }
panel::Session &Board::session() { return impl_->session; }

std::string Board::finish() {
  Impl &m = *impl_;
  m.sync_session();
  std::string summary = m.session.finish();
  if (!summary.empty() && summary.back() != '\n') summary += '\n';
  const std::string path = m.opt.panel.out_dir + "/console.txt";
  std::ofstream out(path, std::ios::binary);
  out << console();
  if (!out) throw std::runtime_error("cannot write " + path);
  return summary + "console: " + path + "\n";
}

}  // namespace inkpanel::vboard
