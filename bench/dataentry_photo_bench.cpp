// The compression of a photo table's photos against libjpeg encoding the same pictures alone.
// 200 photos of 2 MB (24-bit bitmaps of 836 x 836, a gradient with a little grain, as scans
// and photos have) are stored in a photo table that dbltool makes; every sample copies that
// database afresh (not timed) and times `entrytool compress` on it from exec to exit (each
// photo read from the table's storage, re-encoded as JPEG under 60 KB, written back in one
// transaction). The reference, in every sample beside it, reads each picture from its file,
// decodes it and encodes it once with libjpeg at the quality the compression ended with, and
// writes the JPEGs into one file synced at the end, as the database's one commit is. Goal: ours / reference at
// most 1.5. Shown too: the same steps of quality in memory (LimitJpegSize without the table).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/code_pages.h"
#include "core/runtime_init.h"
#include "dataentry/photo_jpeg.h"
#include "print/print.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 200;
constexpr int32_t kSide = 836;  // 836 x 836 x 3 bytes: 2 MB
constexpr int64_t kLimit = 60 * 1024;

std::string Bmp(uint32_t seed) {
  const uint32_t row = (uint32_t(kSide) * 3 + 3) & ~3u;
  const uint32_t image = row * uint32_t(kSide);
  std::string b;
  auto u16 = [&](uint32_t v) { b.push_back(char(v & 0xFF)), b.push_back(char((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  b += "BM";
  u32(54 + image), u32(0), u32(54);
  u32(40), u32(uint32_t(kSide)), u32(uint32_t(kSide)), u16(1), u16(24), u32(0), u32(image);
  u32(2835), u32(2835), u32(0), u32(0);
  uint32_t r = seed * 2654435761u + 1;
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      r = r * 1664525u + 1013904223u;
      const int grain = int((r >> 24) & 7) - 4;
      for (int c = 0; c < 3; ++c) {
        const int v = ((x * (c + 1) + y * (3 - c)) * 255 / (kSide * 4)) + grain;
        b.push_back(char(std::clamp(v, 0, 255)));
      }
    }
  }
  return b;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `program` with its standard input from `input`, in `cwd`; its exit status.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int none = open("/dev/null", O_WRONLY);
    if (in < 0 || none < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0), dup2(none, 1), dup2(none, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* kSpec =
    "database title=Photos\n"
    "field Код 13\nfield КодФото 13\nfield Тип%20файла 13\n"
    "field Нач.Данных 13\nfield Размер 13\nfield СохрРазмер 13\nfield CRCресурса 13\n"
    "field Таб.Объект 1 size=20\nfield Таб.Фото 1 size=20\nfield КлючОбъект 1 size=20\n"
    "field КлючФото 1 size=20\nfield Расширение 1 size=4\n"
    "table OBJECTS mode=7 flags=7\nuse Код flags=0xE003\n"
    "table PHOTOS mode=7 flags=7\nuse КодФото flags=0xE003\nuse Код flags=0x2003\n"
    "use Тип%20файла flags=0x0003 alias=ТипФайла\n"
    "use Нач.Данных\nuse Размер\nuse СохрРазмер\nuse CRCресурса\n"
    "table PHOTOTAB mode=7 flags=7\nuse Таб.Объект flags=0x1000\nuse Таб.Фото flags=0x1000\n"
    "use КлючОбъект flags=0x1000\nuse КлючФото flags=0x1000\n"
    "table S_FILETP mode=7 flags=7\nuse Расширение flags=0x3000\n"
    "use Тип%20файла flags=0x1000 alias=ТипФайла\n";

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  bench::PrintEnvironment("dataentry_photo_bench");
  core::InitRuntime();
  const std::string dir = fs::temp_directory_path() / ("dataentry_photo_bench." + std::to_string(getpid()));
  const std::string pristine = dir + "/pristine", work = dir + "/work", out = dir + "/out";
  fs::create_directories(pristine);
  fs::create_directories(out);
  const int photos = options.quick ? 20 : kPhotos;

  // The pictures, and the database holding them.
  std::vector<std::string> files;
  for (int i = 0; i < photos; ++i) {
    files.push_back(dir + "/p" + std::to_string(i) + ".bmp");
    WriteFile(files.back(), Bmp(uint32_t(i % 8)));
  }
  // Our literals are CP866; dbltool reads and entrytool prints UTF-8.
  WriteFile(pristine + "/photo.spec", core::OemToUtf8(kSpec));
  if (const int rc = RunWithInput({VT_DBLTOOL, "zst-create", "PHOTO.ZST", "photo.spec"}, "/dev/null", pristine); rc != 0) {
    std::fprintf(stderr, "zst-create failed: %d\n", rc);
    return 1;
  }
  std::string commands =
      "create OBJECTS\ncreate PHOTOS\ncreate PHOTOTAB\ncreate S_FILETP\nadd OBJECTS Код=1\n"
      "add PHOTOTAB Таб.Объект=OBJECTS Таб.Фото=PHOTOS КлючОбъект=Код КлючФото=КодФото\n"
      "add S_FILETP Расширение=JPG ТипФайла=1\nadd S_FILETP Расширение=BMP ТипФайла=2\n";
  for (int i = 0; i < photos; ++i)
    commands += "add PHOTOS КодФото=" + std::to_string(i + 1) + " Код=1 ТипФайла=2\nbin-put PHOTOS " +
                std::to_string(i + 1) + " " + files[size_t(i)] + "\n";
  commands += "quit\n";
  WriteFile(dir + "/fill.txt", core::OemToUtf8(commands));
  if (RunWithInput({VT_DBLTOOL, "open", "PHOTO.ZST"}, dir + "/fill.txt", pristine) != 0) {
    std::fprintf(stderr, "filling the photo table failed\n");
    return 1;
  }

  // The quality each picture ends with, for the reference's one encode.
  std::vector<int> final_quality;
  for (const std::string& f : files) {
    int last = 0;
    std::string jpeg;
    dataentry::LimitJpegSize(ReadFile(f), kLimit, &jpeg, [&](const print::tBitmap& b, int q) {
      last = q;
      return dataentry::LibJpegEncode(b, q);
    });
    final_quality.push_back(last);
  }

  bench::Pair run, memory;
  const std::string expected = core::OemToUtf8("Сжато " + std::to_string(photos) + " фото из " + std::to_string(photos));
  for (int sample = 0; sample < options.samples; ++sample) {
    fs::remove_all(work);
    bench::CopyTreeWithSync(pristine, work);
    const bench::ProgramRun ours = bench::RunProgram({VT_ENTRYTOOL, "compress", "PHOTO.ZST", "PHOTOS"}, work);
    if (!ours.ok || ours.output.find(expected) == std::string::npos) {
      std::fprintf(stderr, "entrytool compress: %s\n", ours.output.c_str());
      return 1;
    }
    // The reference: read, decode, one encode, the JPEGs written into one file that is synced
    // once at the end, as the table's storage is at its one commit.
    double start = bench::Micros();
    {
      const std::string name = out + "/all.jpg";
      std::ofstream all(name, std::ios::binary | std::ios::trunc);
      for (size_t i = 0; i < files.size(); ++i) {
        print::tBitmap picture;
        std::string why;
        print::ReadGraphic(ReadFile(files[i]), &picture, &why);
        const std::string jpeg = dataentry::LibJpegEncode(picture, final_quality[i]);
        all.write(jpeg.data(), std::streamsize(jpeg.size()));
      }
      all.close();
      bench::SyncFile(name);
    }
    const double reference = bench::Micros() - start;
    run.Add(ours.us, reference);
    start = bench::Micros();
    for (const std::string& f : files) {
      std::string jpeg;
      dataentry::LimitJpegSize(ReadFile(f), kLimit, &jpeg);
    }
    memory.Add(bench::Micros() - start, reference);
  }
  std::printf("photos %d of %d bytes; compress %s ms, reference %s ms, in memory %s ms\n", photos,
              int(Bmp(0).size()), bench::Samples{[&] {
                std::vector<double> v;
                for (double x : run.ours.values) v.push_back(x / 1000);
                return v;
              }()}.Text("%.0f").c_str(),
              bench::Samples{[&] {
                std::vector<double> v;
                for (double x : run.theirs.values) v.push_back(x / 1000);
                return v;
              }()}.Text("%.0f").c_str(),
              bench::Samples{[&] {
                std::vector<double> v;
                for (double x : memory.ours.values) v.push_back(x / 1000);
                return v;
              }()}.Text("%.0f").c_str());
  bench::Goals goals("dataentry_photo_bench: medians of " + std::to_string(options.samples) + " samples");
  goals.Add("entrytool compress / libjpeg encoding alone", run.ratio, 1.5);
  goals.Info("the quality steps in memory / libjpeg encoding alone", memory.ratio);
  goals.Print();
  fs::remove_all(dir);
  return 0;
}
