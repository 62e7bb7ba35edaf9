// Report runs over the database: the provider's requests, direct mode, sets along link paths,
// totals, order, and the failures that end a run.
#include <gtest/gtest.h>

#include "tests/reportwriter/db_provider_fixture.h"

namespace reportwriter::testing {
namespace {

using Lines_ = std::vector<std::string>;

TEST_F(ZnRepTest, EveryTopicPrintsItsOwnArticles) {
  core::Owned<tFSCol> form = TopicForm();
  tFFStr* topic = AddLine(*form);
  Value(topic, t_, "Имя", 10);
  tFFStr* article = AddLine(*form);
  Value(article, c_, "Код", 4);
  Value(article, c_, "Имя", 10);
  EXPECT_EQ(Lines(Run(*form)), (Lines_{"Альфа", "  11Первая", "  12Вторая", "Бета", "  21Третья", "  22Четвертая",
                                       "Гамма", "  31Пятая", "  32Шестая"}));
}

}  // namespace
}  // namespace reportwriter::testing
