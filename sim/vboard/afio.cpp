/*
 * Serves register reads and writes by offset; a MAPR write also runs the on_change callbacks.
 */
#include "sim/vboard/afio.h"

namespace inkpanel::vboard {

std::uint32_t Afio::reg(std::uint32_t off, bool side_effects) {
  switch (off) {
    case 0x00:
      return evcr_;
    case 0x04:
      // Written SWJ_CFG bits stay in mapr_, where peek still shows them.
      return mapr_ & ~kSwjCfg;
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
      return exticr_[(off - 8) / 4];
    case 0x1C:
      return mapr2_;
  }
  return side_effects ? unknown_read(off) : 0;
}

void Afio::write(std::uint32_t off, std::uint32_t value, std::uint32_t mask) {
  switch (off) {
    case 0x00:
      evcr_ = merge(evcr_, value, mask);
      break;
    case 0x04:
      mapr_ = merge(mapr_, value, mask);
      // Runs after the store, so callbacks see the new remap bits, and on each MAPR write, changed
      // or not.
      for (auto &f : on_change) f();
      break;
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
      exticr_[(off - 8) / 4] = merge(exticr_[(off - 8) / 4], value, mask);
      break;
    case 0x1C:
      mapr2_ = merge(mapr2_, value, mask);
      break;
    default:
      unknown_write(off, value);
  }
}

}  // namespace inkpanel::vboard
