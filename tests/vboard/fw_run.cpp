/*
 * Parses the ELF at FW_ELF at most once per process and supplies the board options that firmware
 * runs share.
 */
#include "tests/vboard/fw_run.h"

#include <filesystem>

namespace inkpanel::vboard::testing {

std::string firmware_path() { return FW_ELF; }

const ElfImage *firmware_image() {
  // The first result is kept, even null, so an image built later goes unseen; the static owns it.
  static const std::unique_ptr<ElfImage> image = []() -> std::unique_ptr<ElfImage> {
    if (!std::filesystem::exists(FW_ELF)) return nullptr;
    return std::make_unique<ElfImage>(read_elf(FW_ELF));
  }();
  return image.get();
}

BoardOptions firmware_options(const std::string &out_dir) {
  BoardOptions o;
  o.panel.source = "vboard";
  o.panel.out_dir = out_dir;
  // Ten minutes of virtual time, not wall time.
  o.run_limit_ms = 600'000;
  o.idle_stop_ms = 100;
  return o;
}

}  // namespace inkpanel::vboard::testing
