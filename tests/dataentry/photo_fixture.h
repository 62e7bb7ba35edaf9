// The photo tests' database PHOTODB, made by the test over the data-entry fixture:
//   OBJECTS  Код (main key), Имя; record 5 "Объект"
//   PHOTOS ("Фото"), DOCS  photo tables with binary data: КодФото (main key), Код, Вид фото,
//            Примечание, ДатаФото, Тип файла and the binary-data fields
//   PLAIN    a table named as a photo table that keeps no binary data
//   PHOTOTAB the rows the test gives; S_FILETP JPG 1, BMP 2, JPEG 3, PNG 4
#ifndef TESTS_DATAENTRY_PHOTO_FIXTURE_H_
#define TESTS_DATAENTRY_PHOTO_FIXTURE_H_

#include <functional>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "dataentry/dataentry.h"
#include "platform/whole_files.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry::testing {

// An uncompressed 24-bit BMP of smooth gradients.
inline std::string Bmp24(int32_t w, int32_t h) {
  const uint32_t row = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t image = row * uint32_t(h);
  std::string b;
  auto u16 = [&](uint32_t v) { b.push_back(char(v & 0xFF)), b.push_back(char((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  b += "BM";
  u32(54 + image), u32(0), u32(54);
  u32(40), u32(uint32_t(w)), u32(uint32_t(h)), u16(1), u16(24), u32(0), u32(image);
  u32(2835), u32(2835), u32(0), u32(0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      b.push_back(char(x * 255 / w));
      b.push_back(char(y * 255 / h));
      b.push_back(char((x + y) * 255 / (w + h)));
    }
    b.append(row - uint32_t(w) * 3, '\0');
  }
  return b;
}

struct MapRow {
  const char* object;
  const char* photo;
  const char* link;
  const char* key;
};

// PHOTODB: OBJECTS (Код, Имя), PHOTOS and DOCS (photo tables with binary data), PLAIN (no
// binary data), PHOTOTAB, S_FILETP (JPG 1, BMP 2, JPEG 3, PNG 4).
class PhotoTest : public EntryTest {
 protected:
  // `main`: PHOTODB takes the main database's place (the test's CARDDB is closed first);
  // `adjust` changes the description before it is written.
  void Make(std::vector<MapRow> rows, bool main = false,
            const std::function<void(dblayer::TSchemaDef&)>& adjust = {}) {
    using namespace dblayer;
    TSchemaDef def;
    def.PutDataBaseName("PHOTODB");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, name, type, size, 0, "");
    };
    tpSchemaField* code = field("Код", ftLongInt, 10);
    tpSchemaField* name = field("Имя", ftAsciz, 20);
    tpSchemaField* photo_key = field("КодФото", ftLongInt, 10);
    tpSchemaField* kind = field("Вид фото", ftLongInt, 10);
    tpSchemaField* note = field("Примечание", ftAsciz, 40);
    tpSchemaField* date = field("ДатаФото", ftDate, 10);
    tpSchemaField* type = field("Тип файла", ftLongInt, 10);
    std::vector<tpSchemaField*> bin;
    for (const char* f : {"Нач.Данных", "Размер", "СохрРазмер", "CRCресурса"}) bin.push_back(field(f, ftLongInt, 10));
    tpSchemaField* text[4];
    const char* map_fields[4] = {"Таб.Объект", "Таб.Фото", "КлючОбъект", "КлючФото"};
    for (int i = 0; i < 4; ++i) text[i] = field(map_fields[i], ftAsciz, 20);
    tpSchemaField* ext = field("Расширение", ftAsciz, 4);
    // The photo table has a title of its own, as real ones do.
    auto table = [&](const char* n) {
      TSubSchema* s = CreateSubSchema(&def, n, std::string_view(n) == "PHOTOS" ? "Фото" : n, "");
      s->PutModeOpen(3);
      s->PutSubFlag(7);
      return s;
    };
    TSubSchema* objects = table("OBJECTS");
    CreateSubSchemaField(objects, code, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(objects, name, 0x03, "", "");
    for (const char* n : {"PHOTOS", "DOCS"}) {
      TSubSchema* photos = table(n);
      CreateSubSchemaField(photos, photo_key, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
      CreateSubSchemaField(photos, code, kFieldKey | 0x03, "", "");
      for (tpSchemaField* f : {kind, note, date, type}) CreateSubSchemaField(photos, f, 0x03, "", "");
      for (tpSchemaField* f : bin) CreateSubSchemaField(photos, f, 0, "", "");
    }
    // A table named as a photo table that keeps no binary data.
    TSubSchema* plain = table("PLAIN");
    CreateSubSchemaField(plain, photo_key, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(plain, code, kFieldKey | 0x03, "", "");
        TSubSchema* map = table("PHOTOTAB");
    for (tpSchemaField* f : text) CreateSubSchemaField(map, f, 0x03, "", "");
    TSubSchema* types = table("S_FILETP");
    CreateSubSchemaField(types, ext, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(types, type, 0x03, "", "");
    if (adjust) adjust(def);
    const std::string file = dir_ / "PHOTODB.ZST";
    SchemaDefWrite(file, def);
    if (main) {
      for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
      owned_.clear();
      core::DisposeObject(EntryTest::db_);
      EntryTest::db_ = nullptr;
    }
    db_ = DataBaseOpen(file, false);
    ASSERT_NE(db_, nullptr);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    BinData_PrepareSUBD(db_);
    for (const MapRow& r : rows)
      Add("PHOTOTAB", [&](tIARecord& rec) {
        rec.SetAsString("Таб.Объект", r.object);
        rec.SetAsString("Таб.Фото", r.photo);
        rec.SetAsString("КлючОбъект", r.link);
        rec.SetAsString("КлючФото", r.key);
      });
    const std::pair<const char*, int> known[] = {{"JPG", 1}, {"BMP", 2}, {"JPEG", 3}, {"PNG", 4}};
    for (auto [e, t] : known)
      Add("S_FILETP", [&](tIARecord& rec) {
        rec.SetAsString("Расширение", e);
        rec.SetAsInteger("Тип файла", t);
      });
    Add("OBJECTS", [](tIARecord& rec) {
      rec.SetAsInteger("Код", 5);
      rec.SetAsString("Имя", "Объект");
    });
    if (!main) return;
    // Opened again as the main database: its photo map is built as the program builds it.
    core::DisposeObject(db_);
    db_ = DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    BinData_PrepareSUBD(db_);
  }
  void MakeStandard(bool main = false) { Make({{"OBJECTS", "PHOTOS", "Код", "КодФото"}}, main); }
  void TearDown() override {
    core::DisposeObject(db_);
    EntryTest::TearDown();
  }
  void Add(const char* name, const std::function<void(dblayer::tIARecord&)>& fill) {
    core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable(name));
    core::Owned<dblayer::tSimTable> change(t->CreateChangeTab(0));
    fill(*change->Rec());
    ASSERT_GT(t->AddSimDomain(change.get()), 0);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    EXPECT_EQ(platform::WriteWholeFile(platform::GetEnv(), path, bytes), 0u);
    return path;
  }
  std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), path, &bytes), 0u);
    return bytes;
  }
  // The photos as "key link kind note type size".
  std::vector<std::string> Photos() {
    std::vector<std::string> out;
    core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable("PHOTOS"));
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      dblayer::tIARecord* r = t->Rec();
      std::string note = r->GetAsString("Примечание");
      note.erase(note.find_last_not_of(' ') + 1);
      out.push_back(std::to_string(r->GetAsInteger("КодФото")) + " " + std::to_string(r->GetAsInteger("Код")) +
                    " " + std::to_string(r->GetAsInteger("Вид фото")) + " " + note + " " +
                    std::to_string(r->GetAsInteger("Тип файла")) + " " + std::to_string(r->GetAsInteger("Размер")));
    }
    return out;
  }
  std::string Data(uint32_t key) {
    tDBPhotoStore store(db_, "PHOTOS", Link5());
    core::Owned<dblayer::tTable> t = store.PhotoTable(key);
    if (t == nullptr) return "<none>";
    core::Owned<core::tStream> s = dblayer::GetBinDataStream(t->Rec());
    std::string bytes(size_t(s->GetSize()), '\0');
    s->Seek(0);
    for (size_t at = 0; at < bytes.size();) {
      const uint16_t n = uint16_t(std::min<size_t>(bytes.size() - at, 60000));
      s->Read(bytes.data() + at, n);
      at += n;
    }
    return bytes;
  }
  uint32_t AddPhoto(const std::string& name, const std::string& bytes, const char* note = "Снимок") {
    tDBPhotoStore store(db_, "PHOTOS", Link5());
    uint32_t key = 0;
    EXPECT_TRUE(store.AddPhoto(File(name, bytes), {3, note, 45000.5}, &key));
    return key;
  }

  // The link of object 5.
  std::string Link5() {
    core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable("OBJECTS"));
    t->ItemGet(1);
    return PhotoLinkValue(t->Rec(), "Код");
  }

  dblayer::TSubd* db_ = nullptr;
};

}  // namespace dataentry::testing

#endif  // TESTS_DATAENTRY_PHOTO_FIXTURE_H_
