// Named-item files: the empty first entry, an item's header, padding and upper-cased name
// against fixed bytes, case-blind lookup, damaged files and repeated names, and the rewrite
// that keeps the old file whenever writing the new one fails.
#include "core/named_item_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "core/file_streams.h"
#include "core/log_hook.h"
#include "core/program_log.h"
#include "core/scoped_hook.h"
#include "object_stream_fixture.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "tests/platform/test_support.h"

namespace core::testing_support {
namespace {

using platform::testing::TempDir;

// Puts the low byte first whatever the host's byte order, so the expected file bytes are fixed.
Bytes U16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
Bytes U32(uint32_t v) {
  return Cat({U16(static_cast<uint16_t>(v)), U16(static_cast<uint16_t>(v >> 16))});
}
// Appends the terminating zero, which counts in the header size: three letters take 8 bytes.
Bytes Utf16(std::u16string_view text) {
  Bytes out;
  for (char16_t c : text) out = Cat({out, U16(c)});
  return Cat({out, U16(0)});
}

// No data and a 32-byte header: two sizes (8), type and name each as 0xFFFF with ordinal 0 (4 +
// 4), and a block of 16 zero bytes.
const Bytes kEmptyEntry =
    Cat({U32(0), U32(32), U16(0xFFFF), U16(0), U16(0xFFFF), U16(0), Bytes(16, 0)});
// The 16-byte block of an item made by GetStore.
const Bytes kNewBlock = Cat({U32(0), U16(0x1030), U16(0), U32(0), U32(0)});

// Type 55, name "abcdef", data "12345": header 24 + 4 + 14 = 42, rounded up to 44.
const Bytes kOneItem = Cat({kEmptyEntry, U32(5), U32(44), U16(0xFFFF), U16(55), Utf16(u"ABCDEF"),
                            kNewBlock, Bytes(2, 0), Text("12345"), Bytes(3, 0)});

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces any earlier content. With no bytes it leaves an empty file, which opens as a file
// holding just the empty first entry.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct FileDeleter {
  // Freeing a file opened through a work copy also writes its pending changes, so resetting a
  // FilePtr is a step of the test and not mere cleanup.
  void operator()(tResFile* f) const { DisposeObject(f); }
};
using FilePtr = std::unique_ptr<tResFile, FileDeleter>;

class NamedItemFileTest : public ObjectStreamTest {
 protected:
  void SetUp() override {
    ObjectStreamTest::SetUp();
    // The work copy goes to the current directory.
    platform::GetEnv().GetCurrentDirectory(&saved_dir_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    name_ = dir_ / "PROJECT.CNF";
  }
  void TearDown() override {
    // Leaves the temporary directory before dir_ is destroyed, which happens after TearDown.
    platform::GetEnv().SetCurrentDirectory(saved_dir_);
    ObjectStreamTest::TearDown();
  }

  FilePtr Open(bool direct = false) {
    return FilePtr(new tResFile(new tDosStream(name_, kOpenReadWriteExclusive), direct));
  }
  // GetStore opens the item, the data is written to the returned stream, and FinishStore closes it
  // under the same name. Keep the three steps together and in this order.
  static void Store(tResFile& file, std::string_view type, std::string_view name,
                    std::string_view data) {
    tStream* s = file.GetStore(type, name);
    s->WriteString(data);
    file.FinishStore(name);
  }
  static std::string Load(tResFile& file, std::string_view name) {
    const tResItem* item = file.Find(name);
    tStream* s = file.GetLoad(name);
    if (item == nullptr || s == nullptr) return "<none>";
    // Takes exactly DataSize bytes, since padding and the next item follow in the same stream. The
    // stream belongs to the file and is not freed here.
    std::string data(item->DataSize, '\0');
    s->ReadRaw(data.data(), data.size());
    return data;
  }
  // The names in the directory besides the file itself.
  std::vector<std::string> Others() const {
    std::vector<platform::DirEntry> entries;
    platform::GetEnv().ListDirectory(dir_.path(), &entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
      if (e.name != "PROJECT.CNF") names.push_back(e.name);
    return names;
  }
  std::string InitErrorOf(const Bytes& bytes) {
    WriteFile(name_, bytes);
    try {
      Open();
    } catch (const EError& e) {
      return e.Message();
    }
    return "<none>";
  }

  TempDir dir_;
  std::string saved_dir_;
  std::string name_;
};

TEST_F(NamedItemFileTest, OnlyTheEmptyEntryIsOneItemAndWritesBackTheSame) {
  WriteFile(name_, kEmptyEntry);
  FilePtr file = Open();
  ASSERT_EQ(file->Count(), 1);
  EXPECT_EQ(file->ItemAt(0).NameText(), OrdinalName(0));
  EXPECT_EQ(file->ItemAt(0).HeaderSize, 32u);
  Store(*file, OrdinalName(55), "Temporary", "x");
  // Found despite the different case. With the item gone again, freeing the file must reproduce
  // the original 32 bytes.
  file->Delete("temporary");
  file.reset();
  EXPECT_EQ(FileBytes(name_), kEmptyEntry);
  EXPECT_TRUE(Others().empty());
}

TEST_F(NamedItemFileTest, ItemIsWrittenWithItsHeaderPaddingAndUpperCaseName) {
  WriteFile(name_, {});
  FilePtr file = Open();
  Store(*file, OrdinalName(55), "abcdef", "12345");
  file->Flush();
  EXPECT_EQ(FileBytes(name_), kOneItem);
  EXPECT_FALSE(file->Modified());
  file.reset();
  EXPECT_TRUE(Others().empty());
  file = Open();
  // The empty entry counts as an item, so one stored item gives two.
  ASSERT_EQ(file->Count(), 2);
  const tResItem* item = file->Find("AbCdEf");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->HeaderSize, 44u);
  EXPECT_EQ(item->DataSize, 5u);
  EXPECT_EQ(item->TypeText(), OrdinalName(55));
  EXPECT_EQ(Load(*file, "abcdef"), "12345");
  // A longer name that merely begins like the stored one must not match.
  EXPECT_EQ(file->GetLoad("abcdefg"), nullptr);
}

TEST_F(NamedItemFileTest, CyrillicNamesFoldAndObjectsComeBack) {
  WriteFile(name_, {});
  {
    // No Flush is called in this block; leaving it frees the file, and that writes both items.
    FilePtr file = Open();
    tStream* s = file->GetStore(OrdinalName(55), "окно");
    TestItem item(77);
    s->Put(&item);
    file->FinishStore("окно");
    // The type is given as text here, so it is stored as characters instead of 0xFFFF and a
    // number.
    Store(*file, "TEXT", "ёлка", "abc");
  }
  const Bytes bytes = FileBytes(name_);
  // Stored upper-cased, as Windows characters.
  const Bytes upper = Utf16(u"ОКНО");
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), upper.begin(), upper.end()), bytes.end());
  const Bytes type = Utf16(u"TEXT");
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), type.begin(), type.end()), bytes.end());
  FilePtr file = Open(true);
  tStream* s = file->GetLoad("ОкНо");
  ASSERT_NE(s, nullptr);
  std::unique_ptr<tSObject> object(s->Get());
  ASSERT_NE(dynamic_cast<TestItem*>(object.get()), nullptr);
  EXPECT_EQ(static_cast<TestItem*>(object.get())->value, 77);
  // The letter ё lies outside the contiguous а-я range in Unicode, so folding by a fixed range
  // alone would miss this name.
  EXPECT_EQ(Load(*file, "ЁЛКА"), "abc");
  EXPECT_EQ(file->Find("ёлка")->TypeText(), "TEXT");
}

TEST_F(NamedItemFileTest, PaddingIsTakenOnlyWhenItIsZero) {
  // The second item follows the first one's data at once, without padding.
  const Bytes first =
      Cat({U32(5), U32(36), U16(0xFFFF), U16(55), Utf16(u"ONE"), Bytes(16, 0), Text("11111")});
  const Bytes second =
      Cat({U32(4), U32(36), U16(0xFFFF), U16(55), Utf16(u"TWO"), Bytes(16, 0), Text("2222")});
  WriteFile(name_, Cat({kEmptyEntry, first, second}));
  FilePtr file = Open();
  EXPECT_EQ(file->Count(), 3);
  EXPECT_EQ(Load(*file, "one"), "11111");
  EXPECT_EQ(Load(*file, "two"), "2222");
}

TEST_F(NamedItemFileTest, DamagedFilesAndRepeatedNamesAreRefused) {
  const std::string message = "Ошибка инициализации ресурсного файла.\rФайл " + name_ + ".";
  // Builds a header without data; with a one-letter name it is 8 + 4 + 4 + 16 = 32 bytes long, the
  // size the sound cases state.
  auto item = [](uint32_t data, uint32_t header, uint16_t type, std::u16string_view name) {
    return Cat({U32(data), U32(header), U16(0xFFFF), U16(type), Utf16(name), Bytes(16, 0)});
  };
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Each entry breaks one rule. For example, 100 data bytes are claimed where none follow, a
  // header states 8 after 32 were read, and 0x80000000 is negative as a signed 32-bit size. Names
  // collide by folded text even when their types differ.
  const Case cases[] = {
      {"same name, other type", Cat({item(0, 32, 55, u"A"), item(0, 32, 6, u"a")})},
      {"data past the end", item(100, 32, 55, u"A")},
      {"header shorter than read", Cat({item(0, 8, 55, u"A"), Bytes(16, 0)})},
      {"negative size", item(0x80000000, 32, 55, u"A")},
      {"cut inside the name", Cat({U32(0), U32(32), U16(0xFFFF), U16(55), U16('A')})},
      {"a few bytes after the last item", Cat({kEmptyEntry, Bytes(3, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InitErrorOf(c.bytes), message);
  }
  // Without a file name, the message has none.
  try {
    tResFile file(new VectorStream(item(100, 32, 55, u"A")), true);
    ADD_FAILURE();
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Ошибка инициализации ресурсного файла.");
  }
  try {
    tResFile file(nullptr, true);
    ADD_FAILURE();
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Ошибка инициализации ресурсного файла: некорректный поток");
  }
}

// Fails the replacement, or every write to a new file, while armed.
class FailingEnv : public platform::EnvWrapper {
 public:
  FailingEnv() : EnvWrapper(&platform::PosixEnvInstance()) {}
  uint32_t ReplaceFile(std::string_view from, std::string_view to) override {
    if (fail_replace) return Fail(platform::kErrorSharingViolation);
    return EnvWrapper::ReplaceFile(from, to);
  }
  uint32_t WriteFile(platform::FileHandle h, const void* b, size_t n, size_t* done) override {
    if (fail_writes) return Fail(112);
    return EnvWrapper::WriteFile(h, b, n, done);
  }
  bool fail_replace = false;
  bool fail_writes = false;

 private:
  // Sets the last error and also returns the code, so a caller that looks at either one sees the
  // failure.
  static uint32_t Fail(uint32_t code) {
    platform::SetLastError(code);
    return code;
  }
};

TEST_F(NamedItemFileTest, FailedRewriteKeepsTheOldFile) {
  WriteFile(name_, kOneItem);
  // Declared before the file and so destroyed after it; the file may still use this environment
  // while it is being freed.
  FailingEnv env;
  FilePtr file;
  {
    platform::ScopedEnv failing(&env);
    file = Open();
    Store(*file, OrdinalName(55), "more", "data");
    // One fault is armed at a time. Each failed Flush must leave the old bytes on disk, remove the
    // unfinished new file and keep Modified set, so that the last Flush can still write the item.
    for (bool* fault : {&env.fail_replace, &env.fail_writes}) {
      *fault = true;
      EXPECT_THROW(file->Flush(), EStreamException);
      *fault = false;
      EXPECT_EQ(FileBytes(name_), kOneItem);
      EXPECT_TRUE(file->Modified());
      EXPECT_TRUE(Others().size() == 1) << "only the work copy";
    }
    file->Flush();
  }
  // Read without reopening: after the successful rewrite, the same object must find the item.
  EXPECT_EQ(Load(*file, "MORE"), "data");
  file.reset();
  file = Open();
  EXPECT_EQ(Load(*file, "abcdef"), "12345");
  EXPECT_EQ(Load(*file, "more"), "data");
}

// A file only read on a full disk: its work copy's pages are refused when the file is freed,
// and so is the program log's note of that (the log lying on the same disk); the work copy
// goes all the same, and freeing the file raises nothing.
TEST_F(NamedItemFileTest, WorkCopyGoesWhenNeitherItNorTheLogCanBeWritten) {
  WriteFile(name_, kOneItem);
  // The log gets its own directory so that Others() counts the work copy alone. It is created
  // before the fault is armed.
  TempDir log_dir;
  CreateLogFile(log_dir / "PROJECT.log");
  ScopedHook<&SetLogHook> program_log{
      LogHook{[](void*, std::string_view text) { LogWriteLine(text); }, nullptr}};
  FailingEnv env;
  {
    platform::ScopedEnv failing(&env);
    env.fail_writes = true;
    // Taken out of the smart pointer because an exception from a unique_ptr's deleter would end
    // the program instead of reaching EXPECT_NO_THROW.
    tResFile* file = Open().release();
    EXPECT_EQ(Load(*file, "abcdef"), "12345");
    EXPECT_EQ(Others().size(), 1u) << "the work copy";
    EXPECT_NO_THROW(DisposeObject(file));
    env.fail_writes = false;
  }
  DestroyLogFile();
  // The name is evaluated only if the check fails, when the list has at least one element.
  EXPECT_TRUE(Others().empty()) << Others()[0];
  EXPECT_EQ(FileBytes(name_), kOneItem);
}

TEST_F(NamedItemFileTest, DirectFileIsOnlyRead) {
  WriteFile(name_, kOneItem);
  FilePtr file = Open(true);
  EXPECT_TRUE(Others().empty()) << "no work copy";
  // The item goes from memory only. No Flush is called, and freeing a file opened directly does
  // not write the change back.
  file->Delete("abcdef");
  file.reset();
  EXPECT_EQ(FileBytes(name_), kOneItem);
}

TEST_F(NamedItemFileTest, StreamThatIsNoFileIsRewrittenInPlace) {
  auto* stream = new VectorStream(kEmptyEntry);
  FilePtr file(new tResFile(stream, true));
  Store(*file, OrdinalName(55), "abcdef", "12345");
  file->Flush();
  // A direct stream is its own work stream: the item is found at its new place.
  EXPECT_EQ(Load(*file, "ABCDEF"), "12345");
  tStream* work = file->WorkStream();
  // Load left the position inside the item, so the stream is rewound before the whole content is
  // compared.
  work->Seek(0);
  Bytes bytes(static_cast<size_t>(work->GetSize()));
  work->ReadRaw(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, kOneItem);
}

}  // namespace
}  // namespace core::testing_support
