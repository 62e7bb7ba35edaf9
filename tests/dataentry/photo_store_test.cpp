// Photos in a database made by the test: the photo map from PHOTOTAB, the file types from
// S_FILETP, the photo changer, the driver's store over the photo table, saving a photo into a
// file and the compression of the table's photos.
#include "dataentry/photo_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dataentry/dataentry.h"
#include "dblayer/trans_man.h"
#include "engine/error_info.h"
#include "platform/whole_files.h"
#include "tests/dataentry/photo_fixture.h"

namespace dataentry {
namespace {

using testing::EntryTest;

using testing::Bmp24;
using testing::MapRow;

// Exercises the photo functions on a database that each test builds for itself. Make or
// MakeStandard writes and opens it, and MakePhotoSubInfo then builds the photo map from PHOTOTAB,
// which most tests do by hand because the database is not opened as the main one. AddPhoto puts
// pictures in through the store, while Photos and Data read rows and bytes back from the table, so
// results are checked apart from the calls that made them. The last tests check rules and texts
// that need no photo rows.
class PhotoStoreTest : public testing::PhotoTest {};

TEST_F(PhotoStoreTest, TheMapKeepsTheFirstRowOfAnObjectTableAndAnswersObjectTablesFirst) {
  Make({{"OBJECTS", "PHOTOS", "Код", "КодФото"},
        {"OBJECTS", "DOCS", "Код", "КодФото"},       // a second row of OBJECTS: dropped
        {"PHOTOS", "DOCS", "Код", "КодФото"},        // PHOTOS is an object table too
        {"DOCS", "OBJECTS", "Код", "НетПоля"},       // OBJECTS lacks the photo key: skipped
        {"  S_FILETP ", " DOCS ", "Нет", "КодФото"}});  // S_FILETP lacks the link: skipped
  ASSERT_TRUE(IsPhotoSupport(db_));
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  ASSERT_NE(FindDBMSPhotoInfo(db_), nullptr);
  // Of the five rows two survive: OBJECTS to PHOTOS and PHOTOS to DOCS.
  EXPECT_EQ(FindDBMSPhotoInfo(db_)->Entries().Count(), 2u);
  struct Case {
    const char* table;
    int result;
    const char* photo;
  } cases[] = {{"OBJECTS", kPhotoObjectTable, "PHOTOS"},
               {"PHOTOS", kPhotoObjectTable, "DOCS"},
               {"DOCS", kPhotoPhotoTable, "DOCS"},
               {"S_FILETP", kPhotoNotInMap, ""},
               {"docs", kPhotoNotInMap, ""}};
  // PHOTOS is the photo table of OBJECTS and an object table itself; the object role wins, so it
  // answers with DOCS. Names are compared with case, so docs is not found.
  for (const Case& c : cases) {
    tPhotoSubInfo e;
    EXPECT_EQ(GetPhotoSubInfo(db_, c.table, &e), c.result) << c.table;
    EXPECT_EQ(e.PhotoTable, c.photo) << c.table;
  }
  std::string link, key;
  EXPECT_TRUE(PhotoInfoBySub(db_, "DOCS", &link, &key));
  EXPECT_EQ(link, "Код");
  EXPECT_EQ(key, "КодФото");
  // PHOTOS resolves as an object table, so it gets no photo fields here. The strings still hold
  // the DOCS answer from the call above, and a refusal has to empty them.
  EXPECT_FALSE(PhotoInfoBySub(db_, "PHOTOS", &link, &key));
  EXPECT_TRUE(link.empty() && key.empty());
}

TEST_F(PhotoStoreTest, NoUsableRowMeansNoMap) {
  // OBJECTS has no field of that link name, so the only row is dropped; an empty map is not
  // registered, and lookups must cope with its absence.
  Make({{"OBJECTS", "PHOTOS", "Нет", "КодФото"}});
  EXPECT_EQ(MakePhotoSubInfo(db_), nullptr);
  EXPECT_EQ(FindDBMSPhotoInfo(db_), nullptr);
  EXPECT_EQ(GetPhotoSubInfo(db_, "PHOTOS", nullptr), kPhotoNotInMap);
}

TEST_F(PhotoStoreTest, TheFileTypeFollowsTheWholeExtension) {
  MakeStandard();
  core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable("PHOTOS"));
  dblayer::tIARecord* r = t->Rec();
  // The extension is what follows the last dot of the file name, in any case, and dots in
  // directory names do not count. An extension missing from S_FILETP resets the type to 0, while a
  // name with no extension leaves the old type alone, hence the starting value 4. The jpeg case
  // gives 3 and not 1, so the extension is not cut to three letters.
  struct Case {
    const char* file;
    int before, after;
  } cases[] = {{"photo.jpg", 0, 1},   {"dir.x/Photo.BMP", 0, 2}, {"picture.jpeg", 0, 3},
               {"scan.xyz", 4, 0},    {"noext", 4, 4},           {"dir.jpg/noext", 4, 4}};
  for (const Case& c : cases) {
    r->SetAsInteger("Тип файла", c.before);
    SetFileType(db_, r, c.file);
    EXPECT_EQ(r->GetAsInteger("Тип файла"), c.after) << c.file;
  }
}

TEST_F(PhotoStoreTest, TheStoreAddsChangesAndDeletesPhotosOfTheObject) {
  MakeStandard();
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  // The second picture is no real JPEG: the store takes the type from the file's extension and
  // does not decode the content.
  const std::string first = Bmp24(4, 4), second = "\xFF\xD8 not really a jpeg";
  const uint32_t key = AddPhoto("a.bmp", first);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(AddPhoto("b.jpg", second, "Второй"), 2u);
  EXPECT_EQ(Photos(), (std::vector<std::string>{"1 5 3 Снимок 2 " + std::to_string(first.size()),
                                                "2 5 3 Второй 1 " + std::to_string(second.size())}));
  EXPECT_EQ(Data(1), first);
  {
    core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable("PHOTOS"));
    t->ItemGet(1);
    // AddPhoto passes 45000.5, a day count with half a day as its fraction; the date field keeps
    // the whole days only.
    EXPECT_EQ(t->Rec()->GetAsInteger("ДатаФото"), core::IncDate(core::DMYtoDate(30, 12, 1899), 45000, 0, 0));
  }
  // A change stores the picture and its type; kind, note and date stay.
  tDBPhotoStore store(db_, "PHOTOS", Link5());
  EXPECT_TRUE(store.ChangePhoto(File("c.jpg", second), 1));
  EXPECT_EQ(Photos()[0], "1 5 3 Снимок 1 " + std::to_string(second.size()));
  EXPECT_EQ(Data(1), second);
  // No photo has key 9, and a change must not turn into an addition.
  EXPECT_FALSE(store.ChangePhoto(File("d.jpg", second), 9));
  EXPECT_TRUE(store.PhotoExists(2));
  EXPECT_TRUE(store.DeletePhoto(2));
  EXPECT_FALSE(store.PhotoExists(2));
  EXPECT_FALSE(store.DeletePhoto(2));
  EXPECT_EQ(Photos().size(), 1u);
  // Without an object to link to, nothing is added.
  tDBPhotoStore unlinked(db_, "PHOTOS", "");
  // Starts at 7 so that the check below proves a refused addition sets the key to 0.
  uint32_t none = 7;
  EXPECT_FALSE(unlinked.AddPhoto(File("e.bmp", first), {}, &none));
  EXPECT_EQ(none, 0u);
}

TEST_F(PhotoStoreTest, ThePhotoChangerSetsTheTypeAndRefusesANewPhotoWithoutAFile) {
  MakeStandard();
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  const std::string path = File("card.png", "\x89PNG picture");
  {
    core::Owned<dblayer::tTable> t(db_->GetSubTable("PHOTOS"));
    core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(t.get()));
    auto* p = dynamic_cast<tdcProject*>(c.get());
    ASSERT_NE(p, nullptr);
    tdchBinData* bin = FindBinDataChnHandler(p);
    ASSERT_NE(bin, nullptr);
    p->SetParams(0);
    p->start_Change_Rec(1);
    // The file path goes into field 1 of the handler's extended record and the key into the same
    // record. Both are set between ReplaceSmData and RestoreSmData, and the bytes are stored when
    // the change is finished.
    bin->ReplaceSmData();
    bin->ExtendedTable()->Rec()->SetAsStringByNumber(1, path);
    bin->ExtendedTable()->Rec()->SetAsInteger("КодФото", 4);
    bin->RestoreSmData();
    p->finish_Change_Rec(1);
  }
  // Key 4, no link and no kind, an empty note that leaves two spaces, type 4 from the png
  // extension, and 12 bytes of data.
  EXPECT_EQ(Photos(), (std::vector<std::string>{"4 0 0  4 12"}));
  core::Owned<dblayer::tTable> t(db_->GetSubTable("PHOTOS"));
  core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(t.get()));
  auto* p = dynamic_cast<tdcProject*>(c.get());
  p->SetParams(0);
  p->start_Change_Rec(1);
  // This record gets a key but no file, and finishing it has to raise the error and add no row.
  p->WorkRecord()->SetAsInteger("КодФото", 6);
  try {
    p->finish_Change_Rec(1);
    ADD_FAILURE() << "added without a file";
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()), kMsgNoPhotoFile);
  }
  EXPECT_EQ(p->StateByte() & 0x03, 0x03);
  EXPECT_EQ(Photos().size(), 1u);
}

TEST_F(PhotoStoreTest, TheMapIsBuiltWhenTheMainDatabaseOpens) {
  MakeStandard();
  // MakeStandard alone builds no map, so the one found after the event below can only come from
  // the event's handler.
  ASSERT_EQ(FindDBMSPhotoInfo(db_), nullptr);
  dblayer::tASubd* db = db_;
  ASSERT_TRUE(dblayer::SendOpenEvent(db, dblayer::kEvMainDataBaseOpen));
  ASSERT_NE(FindDBMSPhotoInfo(db_), nullptr);
  EXPECT_EQ(GetPhotoSubInfo(db_, "PHOTOS", nullptr), kPhotoPhotoTable);
}

TEST_F(PhotoStoreTest, APhotoTableWithoutBinaryDataRefusesTheChangeWithItsName) {
  Make({{"DOCS", "PLAIN", "Код", "КодФото"}});
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  // PLAIN is in the map as a photo table, but without the binary-data fields it gives no link and
  // key.
  EXPECT_FALSE(PhotoInfoBySub(db_, "PLAIN", nullptr, nullptr));
  core::Owned<dblayer::tTable> t(db_->GetSubTable("PLAIN"));
  core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(t.get()));
  c->SetParams(0);
  c->start_Change_Rec(1);
  c->WorkRecord()->SetAsInteger("КодФото", 1);
  try {
    // The refusal comes only here, when the change is finished; creating the changer and starting
    // the change both go through.
    c->finish_Change_Rec(1);
    ADD_FAILURE() << "added";
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()), core::Format(kMsgNotBinDataTable, "PLAIN"));
  }
  core::Owned<dblayer::tTable> all(db_->GetSubNotVirtTable("PLAIN"));
  EXPECT_EQ(all->tItemNum(), 0);
}

TEST_F(PhotoStoreTest, SavingAPhotoAddsItsExtensionOnlyWhenTheNameHasNone) {
  MakeStandard();
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  const std::string bytes = "\xFF\xD8 jpeg bytes";
  AddPhoto("p.jpg", bytes);
  AddPhoto("q.xyz", "unknown kind");
  // The mask offered comes from the photo's file type: type 1 gives *.JPG, and type 0, which q.xyz
  // received, gives *.*. A typed name without an extension gets the mask's one, a name that has
  // its own keeps it, and for *.* nothing is added.
  struct Case {
    int32_t record;
    const char* typed;
    const char* mask;
    const char* written;
    const char* content;
  } cases[] = {{1, "photo", "*.JPG", "photo.JPG", "\xFF\xD8 jpeg bytes"},
               {1, "copy.jpeg", "*.JPG", "copy.jpeg", "\xFF\xD8 jpeg bytes"},
               {2, "other", "*.*", "other", "unknown kind"}};
  for (const Case& c : cases) {
    std::string asked;
    const std::string typed = dir_ / c.typed;
    EXPECT_TRUE(SavePhotoAs(db_, "PHOTOS", c.record, [&](const std::string& mask, const std::string& title) {
      asked = mask;
      EXPECT_EQ(title, kSavePhotoTitle);
      return typed;
    })) << c.typed;
    EXPECT_EQ(asked, c.mask) << c.typed;
    EXPECT_EQ(Read(dir_ / c.written), c.content) << c.typed;
  }
  // No answer, no record, not a photo table: nothing is written.
  int asked = 0;
  // An empty string is the answer of a user who gave no name. The count ends at 1 because record 0
  // and the table OBJECTS are refused before the question is asked.
  auto ask = [&](const std::string&, const std::string&) { return ++asked, std::string(); };
  EXPECT_FALSE(SavePhotoAs(db_, "PHOTOS", 1, ask));
  EXPECT_FALSE(SavePhotoAs(db_, "PHOTOS", 0, ask));
  EXPECT_FALSE(SavePhotoAs(db_, "OBJECTS", 1, ask));
  EXPECT_EQ(asked, 1);
}

// Each output is a 200-byte header and pixels x quality / 100 bytes.
std::string FakeJpeg(const print::tBitmap& b, int quality) {
  // The header keeps very small pictures from shrinking: the 2 x 2 bitmap is 70 bytes, and no
  // output here is under 200.
  return std::string(200, 'h') + std::string(size_t(int64_t(b.Width) * b.Height * quality / 100), 'j');
}
// What FakeJpeg returns for a 100 x 100 picture, where 10000 pixels x quality / 100 is 100 x
// quality.
std::string Fake(int quality) { return std::string(200, 'h') + std::string(size_t(100 * quality), 'j'); }

TEST_F(PhotoStoreTest, CompressionRewritesWhatGetsSmallerAndProtocolsWhatCannotBeRead) {
  MakeStandard();
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  const std::string big = Bmp24(100, 100);           // 10000 pixels: 100 x 100 x q/100 bytes
  const std::string tiny = Bmp24(2, 2);              // a JPEG of it is not smaller
  print::tBitmap picture;
  picture.Width = picture.Height = 8;
  picture.Pixels.assign(64, 0x336699);
  const std::string small_jpeg = LibJpegEncode(picture, 75);  // under the limit: kept as it is
  AddPhoto("big.bmp", big);
  AddPhoto("tiny.bmp", tiny);
  AddPhoto("small.jpg", small_jpeg);
  // The bmp extension gets this photo selected, and its content then fails to decode: it counts as
  // an error, goes into the protocol and does not stop the run.
  AddPhoto("bad.bmp", "BMnot a bitmap at all");
  AddPhoto("other.png", "\x89PNG skipped: not a type compressed");
  tCompressRun run;
  run.Limit = 8000;
  core::tRamStream protocol(1, 4096);
  run.Protocol = &protocol;
  run.Encode = FakeJpeg;
  std::vector<int32_t> progress;
  run.Progress = [&](int32_t done, int32_t total) {
    // Packs both numbers into one, so 14 reads as photo 1 of 4.
    progress.push_back(done * 10 + total);
    return true;
  };
  CompressPhotos(db_, "PHOTOS", run);
  // The two good bitmaps, the JPEG and the unreadable bitmap; the PNG is not counted at all.
  EXPECT_EQ(run.Selected, 4);
  EXPECT_EQ(run.Compressed, 1);
  EXPECT_EQ(run.Errors, 1);
  EXPECT_FALSE(run.Cancelled);
  EXPECT_EQ(progress, (std::vector<int32_t>{14, 24, 34, 44}));
  // Ratio 30000 / 8000 gives quality 100, then 90, 80 and 70, the first under the limit.
  EXPECT_EQ(Data(1), Fake(70));
  // The type goes from 2 to 1 together with the data, since the stored bytes are now a JPEG; kind
  // and note stay.
  EXPECT_EQ(Photos()[0], "1 5 3 Снимок 1 7200");
  EXPECT_EQ(Data(2), tiny);
  EXPECT_EQ(Photos()[1], "2 5 3 Снимок 2 " + std::to_string(tiny.size()));
  EXPECT_EQ(Data(3), small_jpeg);
  const std::string text(protocol.GetSize(), '\0');
  protocol.Seek(0);
  protocol.Read(const_cast<char*>(text.data()), uint16_t(text.size()));
  // Each protocol entry opens with a line break and an indent of two spaces.
  EXPECT_EQ(text.rfind("\r\n  ", 0), 0u) << text;
  EXPECT_NE(text.find(kMsgBadPhotoFormat), std::string::npos) << text;
  EXPECT_EQ(CompressResultText(run, true), core::Format(kMsgCompressErrors, 1, 4));
}

TEST_F(PhotoStoreTest, ARefusedChangeStopsTheCompressionAndClosesItsTransactionLevel) {
  // PHOTOS with a unique file type: the compressed picture's JPEG type repeats the first one's.
  Make({{"OBJECTS", "PHOTOS", "Код", "КодФото"}}, false, [](dblayer::TSchemaDef& def) {
    dblayer::TSubSchema* photos = def.FindSubSchemaAddr("PHOTOS");
    // FindField counts from 1 and FindFieldIndexSub from 0, hence the minus one.
    dblayer::tpSubSchemaField* type = photos->FindFieldIndexSub(photos->FindField("Тип файла") - 1);
    type->PutFieldFlag(type->GetFieldFlag() | dblayer::kFieldUnique | dblayer::kFieldKey);
  });
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  print::tBitmap picture;
  picture.Width = picture.Height = 8;
  picture.Pixels.assign(64, 0x336699);
  const std::string small_jpeg = LibJpegEncode(picture, 75);
  AddPhoto("small.jpg", small_jpeg);
  // As a bitmap this photo has type 2 and can be added beside the JPEG. Compressing it would
  // change the type to 1, which the first photo already holds, so the unique key refuses the
  // update in the middle of the run.
  AddPhoto("big.bmp", Bmp24(100, 100));
  tCompressRun run;
  run.Limit = 8000;
  run.Encode = FakeJpeg;
  EXPECT_THROW(CompressPhotos(db_, "PHOTOS", run), engine::EZNException);
  EXPECT_EQ(run.Compressed, 0);
  // The old picture must survive whole: data and type change together or not at all.
  EXPECT_EQ(Data(2), Bmp24(100, 100));
  EXPECT_FALSE(dblayer::IsTransaction());
  // The layer rolled the compression's transaction back and the compression closed its level:
  // nothing waits for a commit, so one without a start answers as it always did.
  std::string error;
  try {
    dblayer::Commit(0, true);
  } catch (const core::Exception& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, "");
}

TEST_F(PhotoStoreTest, ACancelKeepsWhatWasCompressedBeforeIt) {
  MakeStandard();
  ASSERT_NE(MakePhotoSubInfo(db_), nullptr);
  AddPhoto("one.bmp", Bmp24(100, 100));
  AddPhoto("two.bmp", Bmp24(100, 100));
  tCompressRun run;
  run.Limit = 8000;
  run.Encode = FakeJpeg;
  // The callback is asked about photo 2 before that photo is rewritten, so false leaves it as a
  // bitmap while photo 1 stays compressed.
  run.Progress = [](int32_t done, int32_t) { return done < 2; };
  CompressPhotos(db_, "PHOTOS", run);
  EXPECT_TRUE(run.Cancelled);
  EXPECT_EQ(run.Compressed, 1);
  EXPECT_EQ(Data(1), Fake(70));
  EXPECT_EQ(Data(2), Bmp24(100, 100));
  EXPECT_EQ(CompressResultText(run, false), core::Format(kMsgCompressDone, 1, 2));
}

TEST(PhotoSessionRulesTest, PermissionsFollowTheObjectAndTheTableRights) {
  struct Case {
    const char* name;
    bool table_named, has_object;
    uint32_t rights, expected;
  } cases[] = {
      {"all", true, true, 7, 31},
      {"photos of several objects: no adding", true, false, 7, 0x01 | 0x04 | 0x08},
      {"no table name: view and add only", false, true, 7, 0x01 | 0x02},
      {"no delete right", true, true, kRightAdd | kRightChange, 0x01 | 0x02 | 0x04 | 0x10},
      {"no add right", true, true, kRightChange | kRightDelete, 0x01 | 0x04 | 0x08},
      {"no change right", true, true, kRightAdd | kRightDelete, 0x01 | 0x02 | 0x08 | 0x10},
      {"no rights", true, true, 0, 0x01},
  };
  // All five bits are asked for, and each case shows which ones are withheld. Viewing, 0x01,
  // always stays. 0x02 needs the add right and an object, 0x04 the change right and 0x08 the
  // delete right; 0x10 goes whenever adding goes. Without a table name only 0x01 and 0x02 remain,
  // even with full rights.
  for (const Case& c : cases)
    EXPECT_EQ(SessionPermissions(31, c.table_named, c.has_object, [&](uint32_t r) { return (c.rights & r) != 0; }),
              c.expected)
        << c.name;
}

TEST(PhotoSessionRulesTest, TheListFileLineMarksTheCurrentPhoto) {
  // A line is a star for the current photo, the key, a space, the note in code page 866 and a line
  // break. With an empty note the space after the key stays.
  EXPECT_EQ(PhotoListLine(true, 12, "Фасад") + PhotoListLine(false, 7, ""),
            "*12 \x94\xA0\xE1\xA0\xA4\r\n7 \r\n");
}

TEST_F(PhotoStoreTest, TheProtocolHeadingIsCentredIn79Columns) {
  const std::string heading = CompressProtocolHeading("16.12.2026", "13:45:07");
  // The indents count characters, not UTF-8 bytes: the first line has 21 characters, and (79 - 21)
  // / 2 is 29, while its 39 bytes would give 20. The second line has 33 characters, which gives
  // 23.
  const std::string expected = std::string(29, ' ') + "Протокол сжатия фото.\r\n" + std::string(23, ' ') +
                               "Дата: 16.12.2026, Время: 13:45:07\r\n";
  EXPECT_EQ(heading, expected);
}

}  // namespace
}  // namespace dataentry
