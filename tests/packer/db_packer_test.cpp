// One packing run on a real engine database: the protocol, the phases, the fall-back to the
// standard pack, and what a run leaves behind on every way out.
#include "core/exceptions.h"
#include "tests/packer/packer_fixture.h"

namespace packer::testing {
namespace {

const std::string kDone = "Работа завершена\r\n";
const std::string kNotDone = "Упаковка не завершена!\r\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(PackerTest, SmokeTwoTables) {
  MakeDatabase({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  step_ = 1000;
  EXPECT_TRUE(Run());
  std::string p = Protocol();
  std::cerr << p;
  EXPECT_TRUE(EndsWith(p, kDone));
  EXPECT_EQ(Live("GOODS"), 5u);
  EXPECT_EQ(State("GOODS").added, 0u);
}

}  // namespace
}  // namespace packer::testing
