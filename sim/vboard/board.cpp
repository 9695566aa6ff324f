// The board: its parts, the memory map that puts each peripheral model at
// its base address (RM0008 3.3, Table 3; ARMv7-M B3.1 for the private
// peripheral bus), and the public interface. A new peripheral is a model
// file and one line in the map below.
#include "sim/vboard/board.h"

#include <string_view>
#include <sstream>
#include <stdexcept>

#include "sim/vboard/afio.h"
#include "sim/vboard/bus.h"
#include "sim/vboard/core.h"
#include "sim/vboard/flash_if.h"
#include "sim/vboard/gpio.h"
#include "sim/vboard/nvic.h"
#include "util/out_file.h"
#include "sim/vboard/rcc.h"
#include "sim/vboard/scb.h"
#include "sim/vboard/spi.h"
#include "sim/vboard/systick.h"
#include "sim/vboard/usart.h"
#include "sim/vboard/wiring.h"

namespace inkpanel::vboard {

// The "0x" prefix is a literal, so std::uppercase affects only the digits, and there is no zero
// padding: 0x4001080c gives "0x4001080C" and 0 gives "0x0".
std::string hex(std::uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// A repeated text is kept once, with the time it first occurred, so a polling loop that trips the
// same warning adds one entry. The list takes no new texts once it holds 200, which also bounds
// the linear search.
void Warnings::add(const std::string &text) {
  for (const auto &w : list_)
    if (w.text == text) return;
  if (list_.size() < 200) list_.push_back({clock_.now_us(), text});
}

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
    case StopReason::ClockStopped:
      return "clock stopped";
    case StopReason::WallLimit:
      return "wall-clock limit";
    case StopReason::Interrupted:
      return "interrupted";
  }
  return "?";
}

namespace {
// Converts the crystal timings to the picoseconds of the virtual clock. The range check must come
// before the multiplication, since a larger failure time would wrap in 64 bits and fall early. One
// millisecond is 1,000,000,000 ps, and 0 stays 0, meaning the crystal does not fail.
Rcc::Options rcc_options(const BoardOptions &o) {
  if (o.hse_fail_ms > kMaxRunLimitMs) throw std::runtime_error("HSE failure time is too large");
  Rcc::Options r;
  r.hse_never_ready = o.hse_never_ready;
  r.hse_startup_ps = std::uint64_t(o.hse_startup_us) * kPsPerUs;
  r.hse_fail_at_ps = o.hse_fail_ms * 1'000'000'000ull;
  return r;
}
}  // namespace

// Members are constructed in the order declared here, so each model must come after the objects
// its initializer reads: opt before session and rcc, clock before warnings, and gpio_a and afio
// before spi1. Destruction runs backwards, so the core goes before the models it refers to.
struct Machine::Impl {
  ElfImage image;
  BoardOptions opt;
  panel::LivePanel session;
  Scheduler clock;
  Warnings warnings{clock};
  Bus bus{clock, warnings};
  std::uint32_t ipsr_cache = 0;

  // The callback captures this because rcc is constructed after flash, and rcc itself needs flash.
  // It may therefore be called only once rcc exists.
  FlashInterface flash{warnings, [this] { return rcc.sysclk_hz(); }};
  Rcc rcc{clock, warnings, flash, rcc_options(opt)};
  GpioPort gpio_a{GpioPort::kBaseA, warnings}, gpio_b{GpioPort::kBaseA + 0x400, warnings},
      gpio_c{GpioPort::kBaseA + 0x800, warnings}, gpio_d{GpioPort::kBaseA + 0xC00, warnings};
  Afio afio{warnings, opt.afio_mapr_at_reset};
  Spi1 spi1{clock, warnings, rcc, gpio_a, afio};
  Usart2 usart2{clock, warnings, rcc, gpio_a, afio};
  // The core is created at the end of the constructor body. Until then the callback reports 0,
  // which is thread mode.
  Scb scb{warnings, [this] { return core ? core->ipsr() : 0u; }};
  SysTick systick{clock, warnings, rcc, scb};
  Nvic nvic{warnings};
  PanelWiring wiring{clock, warnings, session, {&gpio_a, &gpio_b, &gpio_c, &gpio_d}, spi1};
  std::vector<ConsoleByte> console;
  std::unique_ptr<Core> core;

  // Image and options are held by value, so the caller's objects may go after construction. The
  // pointers inside the options, stop_request and console_echo, must stay valid as long as the
  // machine runs.
  Impl(const ElfImage &img, BoardOptions o) : image(img), opt(std::move(o)), session(opt.panel) {
    using P = Bus::Port;
    // base         size   model     name      bus      RCC clock gate
    bus.map(0x40004400, 0x400, usart2, "USART2", P::Apb1, [this] { return rcc.apb1_on(17); });
    // The number is the peripheral's enable bit in the RCC register of its bus, such as bits 2 to
    // 5 of APB2ENR for GPIO A to D.
    bus.map(0x40010000, 0x400, afio, "AFIO", P::Apb2, [this] { return rcc.apb2_on(0); });
    bus.map(0x40010800, 0x400, gpio_a, "GPIOA", P::Apb2, [this] { return rcc.apb2_on(2); });
    bus.map(0x40010C00, 0x400, gpio_b, "GPIOB", P::Apb2, [this] { return rcc.apb2_on(3); });
    bus.map(0x40011000, 0x400, gpio_c, "GPIOC", P::Apb2, [this] { return rcc.apb2_on(4); });
    bus.map(0x40011400, 0x400, gpio_d, "GPIOD", P::Apb2, [this] { return rcc.apb2_on(5); });
    bus.map(0x40013000, 0x400, spi1, "SPI1", P::Apb2, [this] { return rcc.apb2_on(12); });
    // No gate is given from here on, so these regions answer at any time. RCC has to, as the
    // firmware turns the other clocks on through it.
    bus.map(0x40021000, 0x400, rcc, "RCC", P::Ahb);
    bus.map(0x40022000, 0x400, flash, "FLASH", P::Ahb);
    bus.map(0xE000E010, 0x010, systick, "SysTick", P::Ppb);
    bus.map(0xE000E100, 0x400, nvic, "NVIC", P::Ppb);
    bus.map(0xE000ED00, 0x090, scb, "SCB", P::Ppb);

    // An APB access waits for the bridge: one PCLK period, in HCLK cycles
    // the APB prescaler (an estimate; RM0008 does not give the figure).
    bus.set_wait([this](Bus::Port p) -> std::uint64_t {
      if (opt.one_cycle_per_instruction) return 0;
      // For example, with HCLK at 72 MHz and an APB1 prescaler of 2, one access costs two HCLK
      // periods, about 27.8 ns.
      if (p == Bus::Port::Apb1) return rcc.apb1_ratio() * rcc.hclk_ps();
      if (p == Bus::Port::Apb2) return rcc.apb2_ratio() * rcc.hclk_ps();
      return 0;
    });
    // A finished character goes to the console record, the panel session and the optional echo
    // stream. The view passed to the session points at a local variable, so it is valid only
    // during that call. The echo is flushed per byte so that output shows up while the firmware
    // runs.
    usart2.on_char = [this](std::uint64_t t_ps, std::uint8_t b) {
      console.push_back({t_ps / kPsPerUs, b});
      const char c = static_cast<char>(b);
      session.console(t_ps / kPsPerUs, std::string_view(&c, 1));
      if (opt.console_echo) opt.console_echo->put(char(b)).flush();
    };
    core = std::make_unique<Core>(image, opt, Core::Parts{bus, clock, warnings, rcc, flash, scb});
  }

  RunResult run() {
    RunResult r = core->run();
    wiring.sync();
    return r;
  }
};

Machine::Machine(const ElfImage &image, BoardOptions options)
    : impl_(std::make_unique<Impl>(image, std::move(options))) {}
// Defaulted here, not in the header, because unique_ptr needs the complete Impl type to delete it.
Machine::~Machine() = default;

RunResult Machine::run() { return impl_->run(); }
void Machine::set_breakpoint(std::uint32_t addr) { impl_->core->set_breakpoint(addr); }
void Machine::clear_breakpoints() { impl_->core->clear_breakpoints(); }
// This goes to the core directly, past Impl::run(), so it has to sync the wiring itself before the
// caller looks at the events or the session.
Machine::CallResult Machine::call(std::uint32_t addr, std::initializer_list<std::uint32_t> args) {
  auto r = impl_->core->call(addr, args);
  impl_->wiring.sync();
  return r;
}

std::uint64_t Machine::now_ps() const { return impl_->clock.now(); }
std::uint64_t Machine::now_us() const { return impl_->clock.now_us(); }
std::uint64_t Machine::instructions() const { return impl_->core->instructions(); }
std::uint64_t Machine::cycles() const { return impl_->core->cycles(); }
std::uint64_t Machine::systicks() const { return impl_->core->systicks(); }
Clocks Machine::clocks() const {
  const Rcc &r = impl_->rcc;
  return {r.sysclk_hz(), r.hclk_hz(), r.pclk1_hz(), r.pclk2_hz()};
}

std::uint32_t Machine::peek(std::uint32_t addr) const {
  Impl &m = *impl_;
  const auto n = m.warnings.list().size();
  const auto v = m.bus.peek(addr);
  m.warnings.truncate(n);  // peeking is not the firmware's doing
  if (v) return *v;
  // Peripheral space without a model reads as 0, the bit-band alias included, without asking the
  // engine, whose mappings there lead back to the bus. Anything else is memory and is read as an
  // aligned word, so 0x20000006 gives the word at 0x20000004; an unmapped address throws.
  if ((addr >= 0x40000000 && addr < 0x60000000) || addr >= 0xE0000000) return 0;
  return m.core->read_mem32(addr & ~3u);
}

std::uint32_t Machine::core_reg(int uc_arm_reg) const { return impl_->core->reg(uc_arm_reg); }
const ElfImage &Machine::image() const { return impl_->image; }
std::optional<std::uint32_t> Machine::symbol(const std::string &name) const {
  auto s = impl_->image.symbol(name);
  if (!s) return std::nullopt;
  return s->value;
}

const std::vector<ConsoleByte> &Machine::console_bytes() const { return impl_->console; }
std::string Machine::console() const {
  std::string s;
  for (const auto &b : impl_->console) s.push_back(char(b.value));
  return s;
}
const std::vector<wire::Event> &Machine::events() const { return impl_->wiring.events(); }
const std::vector<BoardWarning> &Machine::warnings() const { return impl_->warnings.list(); }
const std::vector<PpbWrite> &Machine::ppb_writes() const { return impl_->bus.ppb_writes(); }
panel::LivePanel &Machine::session() { return impl_->session; }

std::string Machine::finish() {
  Impl &m = *impl_;
  // Syncing comes first, so that the session is up to date with the pins before it closes its
  // files.
  m.wiring.sync();
  std::string summary = m.session.finish();
  // Makes the console line below start on a line of its own; an empty summary gets no blank line.
  if (!summary.empty() && summary.back() != '\n') summary += '\n';
  const std::string path = m.opt.panel.out_dir + "/console.txt";
  inkpanel::files::OutFile out(path);
  out.stream() << console();
  out.commit();
  return summary + "console: " + path + "\n";
}

}  // namespace inkpanel::vboard
