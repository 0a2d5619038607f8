/*
 * Checks Sid conversion from text and from memory, that a clone owns separate bytes, that an alias
 * equals its numeric form, and that list conversion succeeds whole or not at all.
 */
#include "base/win/sid.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace base::win {
namespace {

TEST(SidTest, FromTextAndFromMemory) {
  std::optional<Sid> system = Sid::FromSddlString(u"S-1-5-18");
  ASSERT_TRUE(system);
  const std::vector<uint8_t> expected = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  ASSERT_EQ(expected.size(), system->size());
  const auto* bytes = static_cast<const uint8_t*>(system->GetPSID());
  EXPECT_EQ(expected, std::vector<uint8_t>(bytes, bytes + system->size()));

  // Text without the "S-" prefix fails, and so does empty text.
  EXPECT_FALSE(Sid::FromSddlString(u"1-5-18"));
  EXPECT_FALSE(Sid::FromSddlString(u""));

  // A copy owns its own bytes.
  const Sid clone = system->Clone();
  EXPECT_EQ(*system, clone);
  // Equal content at different addresses shows that the clone holds its own buffer.
  EXPECT_NE(system->GetPSID(), clone.GetPSID());
  std::optional<Sid> from_memory = Sid::FromPSID(clone.GetPSID());
  ASSERT_TRUE(from_memory);
  EXPECT_EQ(clone, *from_memory);
  EXPECT_FALSE(Sid::FromPSID(nullptr));
  const uint8_t bad_revision[] = {3, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(Sid::FromPSID(bad_revision));

  EXPECT_EQ(Sid::FromSddlString(u"S-1-1-0"), Sid::FromSddlString(u"WD"));
}

TEST(SidTest, ListsConvertWholeOrNotAtAll) {
  std::optional<std::vector<Sid>> sids = Sid::FromSddlStringVector({u"WD", u"S-1-5-32-544"});
  ASSERT_TRUE(sids);
  ASSERT_EQ(2u, sids->size());
  EXPECT_EQ(Sid::FromSddlString(u"S-1-1-0"), (*sids)[0]);
  EXPECT_EQ(Sid::FromSddlString(u"BA"), (*sids)[1]);
  // One bad text gives no list even though the first text converts; an empty input gives an empty
  // list rather than none.
  EXPECT_FALSE(Sid::FromSddlStringVector({u"WD", u"S-1-5-x"}));
  std::optional<std::vector<Sid>> none = Sid::FromSddlStringVector({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace base::win
