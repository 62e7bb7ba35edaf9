// Bytes and time per paint on the terminal back end: one changed cell against a whole
// 80 x 25 frame; and the processor time of an idle wait for input.
#include <benchmark/benchmark.h>

#include <vector>

#include "cellui/cellui.h"
#include "core/named_events.h"

namespace {

using namespace cellui;

// A terminal that only counts what it is given.
class CountingTerminal : public platform::Terminal {
 public:
  explicit CountingTerminal(size_t* bytes) : bytes_(bytes) {}
  uint32_t Enter() override { return 0; }
  void Leave() override {}
  bool Write(std::string_view b) override {
    *bytes_ += b.size();
    return true;
  }
  int Read(char*, int) override { return -1; }
  int InputFd() const override { return -1; }
  bool Size(int* c, int* r) override {
    *c = 80;
    *r = 25;
    return true;
  }
  platform::ColourDepth Colours() const override { return platform::ColourDepth::kTrueColour; }
  bool HasDisplay() const override { return false; }

 private:
  size_t* bytes_;
};

struct Setup {
  size_t bytes = 0;
  std::unique_ptr<tCellWindow> window;
  Setup() {
    core::InitNamedEvents();
    window = std::make_unique<tCellWindow>(
        std::make_unique<tTerminalDevice>(std::make_unique<CountingTerminal>(&bytes), false));
    InitConsole();
    Console()->Activate();
    window->ProcessPending();
  }
  ~Setup() {
    DoneConsole();
    window.reset();
    core::DoneNamedEvents();
  }
};

// Changes `cells` cells a frame, every frame different, and paints them.
void PaintFrames(benchmark::State& state, int rows, int columns) {
  Setup s;
  std::vector<uint16_t> line(80);
  uint16_t n = 0;
  size_t start = s.bytes;
  for (auto _ : state) {
    ++n;
    {
      tDrawBatch batch;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
          line[x] = static_cast<uint16_t>(((x + y + n) % 16) << 12 | 0x0700 | ('A' + (x + n) % 26));
        }
        Console()->WriteLine(0, y, line.data(), columns);
      }
    }
    s.window->ProcessPending();
  }
  state.counters["bytes_per_paint"] = benchmark::Counter(
      static_cast<double>(s.bytes - start) / static_cast<double>(state.iterations()));
}

void BM_PaintOneCell(benchmark::State& state) { PaintFrames(state, 1, 1); }
void BM_PaintFullFrame(benchmark::State& state) { PaintFrames(state, 25, 80); }
BENCHMARK(BM_PaintOneCell);
BENCHMARK(BM_PaintFullFrame);

// The ratio of the bytes of a one-cell paint to those of a full frame.
void BM_OneCellToFullFrameRatio(benchmark::State& state) {
  Setup s;
  std::vector<uint16_t> line(80, 0x1E41);
  double ratio = 0;
  for (auto _ : state) {
    size_t before = s.bytes;
    {
      tDrawBatch batch;
      for (int y = 0; y < 25; ++y) {
        for (auto& c : line) c ^= 0x0100;
        Console()->WriteLine(0, y, line.data(), 80);
      }
    }
    s.window->ProcessPending();
    size_t full = s.bytes - before;
    before = s.bytes;
    {
      tDrawBatch batch;
      line[0] ^= 0x0003;
      Console()->WriteLine(0, 0, line.data(), 1);
    }
    s.window->ProcessPending();
    ratio = static_cast<double>(s.bytes - before) / static_cast<double>(full);
  }
  state.counters["one_cell_over_full_frame"] = ratio;
}
BENCHMARK(BM_OneCellToFullFrameRatio);

// An idle wait: compare its processor time with its real time.
void BM_IdleWait(benchmark::State& state) {
  Setup s;
  static int ticks;
  Console()->EventHook = core::tConsoleEventHook::FromProc([](void* data) {
    if (static_cast<tMsgRecord*>(data)->Msg == WM_TIMER && ++ticks >= 20) Console()->SetStopWait();
  });
  for (auto _ : state) {
    ticks = 0;
    tMsgRecord r;
    Console()->GetEvent(true, r);
  }
  Console()->EventHook = {};
}
BENCHMARK(BM_IdleWait)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
