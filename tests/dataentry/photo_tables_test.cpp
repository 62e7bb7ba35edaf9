// The photo map's answers and the photo file-name rules.
#include "dataentry/photo_tables.h"

#include <gtest/gtest.h>

namespace dataentry {
namespace {

TEST(PhotoTablesTest, TheMapKeepsTheFirstRowOfAnObjectTableAndAnswersObjectTablesFirst) {
  tPhotoSubInfoColl map;
  EXPECT_TRUE(map.Insert({"PERSONS", "PERS_FOTO", "Код", "КодФото"}));
  // A refused row leaves the first one in place: PERSONS still answers PERS_FOTO below.
  EXPECT_FALSE(map.Insert({"PERSONS", "OTHER_FOTO", "Код", "КодФото"}));
  // PERSONS is already an object table and here also becomes a photo table; only a repeated object
  // table makes Insert return false.
  EXPECT_TRUE(map.Insert({"ANIMALS", "PERSONS", "Кличка", "КодФото"}));
  EXPECT_TRUE(map.Insert({"persons", "LOWER_FOTO", "Код", "КодФото"}));
  EXPECT_EQ(map.Count(), 3u);
  struct Case {
    const char* table;
    int answer;
    const char* photo_table;
  } cases[] = {
      {"PERSONS", kPhotoObjectTable, "PERS_FOTO"},  // both kinds: the object table answers
      {"PERS_FOTO", kPhotoPhotoTable, "PERS_FOTO"},
      {"OTHER_FOTO", kPhotoNotInMap, ""},            // the second row was dropped
      {"persons", kPhotoObjectTable, "LOWER_FOTO"},  // case counts
      {"PERS_FOT", kPhotoNotInMap, ""},
      {"", kPhotoNotInMap, ""},
  };
  for (const Case& c : cases) {
    // A fresh entry for each case keeps an earlier answer from leaking in, so a miss must leave
    // PhotoTable empty.
    tPhotoSubInfo entry;
    EXPECT_EQ(map.Find(c.table, &entry), c.answer) << c.table;
    EXPECT_EQ(entry.PhotoTable, c.photo_table) << c.table;
  }
}

TEST(PhotoTablesTest, FileNamesGiveTheWholeExtensionAndTheSavedName) {
  struct Case {
    const char* file;
    const char* extension;
  } extensions[] = {{"picture.jpeg", "JPEG"}, {"a.b.Jpg", "JPG"}, {"noext", ""},
                    {"dir.x/name", ""},       {"c:\\d.y\\p.bmp", "BMP"}, {"trailing.", ""},
                    {"фото.тиф", "ТИФ"}};
  // The extension is what follows the last dot of the last path part, in upper case, Cyrillic
  // included: "a.b.Jpg" gives "JPG", while the dot in "dir.x/name" belongs to the folder and gives
  // nothing.
  for (const auto& c : extensions) EXPECT_EQ(PhotoFileExtension(c.file), c.extension) << c.file;

  struct Save {
    const char* typed;
    const char* extension;
    const char* mask;
    const char* name;
  } saves[] = {{"photo", "JPG", "*.JPG", "photo.JPG"},
               {"photo.png", "JPG", "*.JPG", "photo.png"},
               {"photo", "", "*.*", "photo"},
               {"/tmp/x.d/photo", "BMP", "*.BMP", "/tmp/x.d/photo.BMP"}};
  // A typed extension wins over the given one, so "photo.png" stays as it is with "JPG"; a dot in
  // a folder name does not count, so "/tmp/x.d/photo" still gains ".BMP".
  for (const auto& s : saves) {
    EXPECT_EQ(PhotoSaveMask(s.extension), s.mask);
    EXPECT_EQ(PhotoSaveName(s.typed, s.extension), s.name) << s.typed;
  }
}

}  // namespace
}  // namespace dataentry
