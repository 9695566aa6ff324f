// The console the demo's stages 1 to 7 must print on each build, written
// down line by line from the stage table and the lines of the operations the
// stages call. One "Busy is Low" stands for each busy wait that finds the
// panel ready (with a stuck BUSY line they print nothing).
#pragma once

#include <string>

namespace inkpanel::test {

enum class ConsoleBuild { Mcu, Bcm2835, WiringPi };

class ExpectedConsole {
 public:
  explicit ExpectedConsole(ConsoleBuild build) : pi_(build == ConsoleBuild::Bcm2835) {}

  const std::string &text() const { return text_; }

  void line(const char *t) { text_ += std::string(t) + "\r\n"; }
  void busy() { line("Busy is Low "); }

  // EPD_init_Full / EPD_init_Part: the register set-up and the power-on's wait.
  void init() {
    line("***********set register Start**********");
    line("***********set register  end**********");
    busy();
  }
  // EPD_Dis_Full: waits before the RAM write and before the refresh request.
  void dis_full() {
    if (pi_) line(kSendData);
    busy();
    busy();
  }
  // EPD_Dis_Part: waits before each of its two writes and before the request.
  void dis_part() {
    if (pi_) line(kSendData);
    busy();
    busy();
    busy();
  }
  void clear_full() {
    if (!pi_) line("1.init full screen");
    init();
    line(pi_ ? "------------Clear full screen-----------------" : "2.Clear screen");
    dis_full();
  }
  void clear_part() {
    if (!pi_) line("1.init part screen");
    init();
    if (!pi_) line("2.Clear screen");
    dis_part();
  }

  // Stages 1 to 7 of the demo.
  ExpectedConsole &demo_stages() {
    line("------------Clear full screen-----------------");
    clear_full();
    line("------------Show full pic-----------------");
    dis_full();
    line("--------------Clear part screen------------");
    clear_part();
    line("--------------Show part pic-------------");
    dis_part();
    line("--------------Show Circle and Line-------------");
    for (int icon = 0; icon < 2; ++icon) dis_part();
    line("--------------Show string-------------");
    for (int text_line = 0; text_line < 2; ++text_line) dis_part();
    line("--------------Show Progress-------------");
    for (int frame = 0; frame < 10; ++frame) dis_part();  // the empty bar, then 9 segments
    return *this;
  }

  // Stage 8's own line, then one partial refresh per clock face.
  ExpectedConsole &clock_stage(int faces) {
    line("--------------show time------------");
    for (int face = 0; face < faces; ++face) dis_part();
    return *this;
  }

  static constexpr const char *kSendData = ">>>>>>------start send display data!!---------<<<<<<<";

 private:
  bool pi_;
  std::string text_;
};

}  // namespace inkpanel::test
