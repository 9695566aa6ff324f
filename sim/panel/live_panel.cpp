#include "sim/panel/live_panel.h"

#include "sim/panel/outputs.h"
#include "sim/panel/report.h"
#include "sim/panel/state.h"

#include <exception>
#include <stdexcept>

namespace inkpanel::panel {

struct LivePanel::Impl {
  LivePanelOptions options;
  wire::Recording recording;
  Panel panel;
  std::uint64_t now = 0;
  ConsoleLog console;

  bool prepared = false;    // output folder emptied of an earlier run's files
  std::string write_error;  // the first frame that could not be written
  FrameFiles frame_files;

  explicit Impl(LivePanelOptions o)
      : options(std::move(o)),
        panel(options.timing, options.busy_stuck),
        frame_files(options.out_dir, options.png_scale) {
    recording.header.source = options.source;
    recording.header.spi_hz = options.spi_hz;
    recording.header.busy_stuck = options.busy_stuck;
    recording.events.reserve(1 << 16);
    // Frames go to disk as the refreshes end (the first and the most recent
    // ones, FrameFiles); memory keeps only those the contact sheet shows. The
    // folder is touched at the first frame or at finish(), so a session that
    // never refreshes writes nothing until then.
    panel.keep_frames(kFramesKeptEachEnd, kFramesKeptEachEnd);
    panel.on_frame([this](const Frame &f) {
      // The program on the simulated library goes on; the first failure is
      // kept and reported by finish().
      if (!write_error.empty()) return;
      try {
        prepare();
        frame_files.write(f);
      } catch (const std::exception &e) {
        write_error = e.what();
      }
    });
  }
  Impl(const Impl &) = delete;
  Impl &operator=(const Impl &) = delete;

  void prepare() {
    if (prepared) return;
    if (options.folder.is_open())
      prepare_out_dir(options.folder);
    else
      options.folder = prepare_out_dir(options.out_dir);
    frame_files.use_folder(options.folder);
    prepared = true;
  }

  void record(wire::Kind k, std::uint32_t v) {
    wire::Event e{now, k, v};
    // The model sees every event; the recording (event file and trace) keeps
    // the first kEventsKept, so a run of any length stays within bounds.
    if (recording.events.size() < kEventsKept)
      recording.events.push_back(e);
    else
      ++recording.events_left_out;
    panel.feed(e);
  }
};

LivePanel::LivePanel(LivePanelOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
LivePanel::~LivePanel() = default;

std::uint64_t LivePanel::now_us() const { return impl_->now; }
void LivePanel::advance_us(std::uint64_t us) {
  impl_->now += us;
  impl_->panel.advance_to(impl_->now);
}

void LivePanel::rst(int level) { impl_->record(wire::Kind::Rst, level ? 1 : 0); }
void LivePanel::dc(int level) { impl_->record(wire::Kind::Dc, level ? 1 : 0); }
void LivePanel::cs(int level) { impl_->record(wire::Kind::Cs, level ? 1 : 0); }
void LivePanel::spi(std::uint8_t byte) { impl_->record(wire::Kind::Spi, byte); }

void LivePanel::delay_ms(std::uint32_t ms) {
  impl_->record(wire::Kind::Delay, ms);
  advance_us(std::uint64_t{ms} * 1000);
}

int LivePanel::busy() {
  int level = impl_->panel.busy(impl_->now);
  impl_->record(wire::Kind::Busy, static_cast<std::uint32_t>(level));
  return level;
}

void LivePanel::console(std::string_view text) { impl_->console.write(impl_->now, text); }
void LivePanel::console(std::uint64_t t_us, std::string_view text) { impl_->console.write(t_us, text); }

void LivePanel::resume(const LastingState &s) { impl_->panel.resume(s); }

const Panel &LivePanel::panel() const { return impl_->panel; }
const wire::Recording &LivePanel::recording() const { return impl_->recording; }

std::string LivePanel::finish() {
  // Finish a copy: the live model keeps its open command group, so the
  // session can go on and be finished again later.
  impl_->prepare();
  if (!impl_->write_error.empty()) throw std::runtime_error(impl_->write_error);
  Panel done = impl_->panel;
  done.finish(impl_->now);  // a refresh still running writes its frame now
  OutputOptions o;
  o.out_dir = impl_->options.out_dir;
  o.folder = impl_->options.folder;
  o.png_scale = impl_->options.png_scale;
  o.frames_written = true;
  o.console = &impl_->console;
  o.frames_note = impl_->frame_files.note();
  o.what_ran = this_command_line();
  std::string summary = write_outputs(o, impl_->recording, done);
  if (!impl_->write_error.empty()) throw std::runtime_error(impl_->write_error);
  return summary;
}

}  // namespace inkpanel::panel
