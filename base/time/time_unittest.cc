/*
 * Tests the value rules of TimeDelta, Time and TimeTicks: saturating arithmetic in which Max and
 * Min behave as infinities, unit and FILETIME conversions, exploding to calendar fields and back,
 * conversions in a local zone, UTC formatting, snapping ticks to a grid, and parsing duration
 * text. Most tests are tables of cases checked in a loop, with each case's label or input streamed
 * into the failure message. LocalTimeTest sets TZ to a POSIX rule string before each test and
 * restores the earlier value afterwards, so the local cases give the same results on any machine.
 */
#include "base/time/time.h"

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// The raw counts behind TimeDelta::Max() and Min(); for example Days(kMax) comes back as exactly
// kMax microseconds rather than a wrapped product.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TimeDelta Us(int64_t us) {
  return TimeDelta::Microseconds(us);
}

// A tick point |us| microseconds after the null TimeTicks; TicksUs below reverses it.
TimeTicks TicksAt(int64_t us) {
  return TimeTicks() + Us(us);
}

// A Time |us| microseconds after the Windows epoch, which ExplodeUtc shows to be 1601-01-01 00:00
// UTC.
Time TimeAt(int64_t us) {
  return Time::FromDeltaSinceWindowsEpoch(Us(us));
}

int64_t TicksUs(TimeTicks ticks) {
  return (ticks - TimeTicks()).InMicroseconds();
}

// Results that leave the int64 range clamp to Max or Min instead of wrapping, and negation swaps
// the two. Max * -1 is finite, -kMax, because that product fits exactly. Remainder keeps the
// dividend's sign as in C++ (-17 % 5 is -2), and Min % -1 yields 0 rather than overflowing.
TEST(TimeDeltaTest, ArithmeticSaturates) {
  struct Case {
    const char* what;
    TimeDelta got;
    int64_t expected;
  };
  const Case kCases[] = {
      {"Milliseconds(1500)", TimeDelta::Milliseconds(1500), 1'500'000},
      {"Hours(1) + Minutes(30)", TimeDelta::Hours(1) + TimeDelta::Minutes(30), 5'400'000'000},
      {"Days(1)", TimeDelta::Days(1), 86'400'000'000},
      {"Days(max)", TimeDelta::Days(kMax), kMax},
      {"Seconds(min)", TimeDelta::Seconds(kMin), kMin},
      {"Max + 1", TimeDelta::Max() + Us(1), kMax},
      {"Min - 1", TimeDelta::Min() - Us(1), kMin},
      {"5 + Max", Us(5) + TimeDelta::Max(), kMax},
      {"5 - Max", Us(5) - TimeDelta::Max(), kMin},
      {"Max + Max", TimeDelta::Max() + TimeDelta::Max(), kMax},
      {"(max-1) + 5", Us(kMax - 1) + Us(5), kMax},
      {"(min+1) - 5", Us(kMin + 1) - Us(5), kMin},
      {"(min+1) + 5", Us(kMin + 1) + Us(5), kMin + 6},
      {"-Max", -TimeDelta::Max(), kMin},
      {"-Min", -TimeDelta::Min(), kMax},
      {"-(-7)", -Us(-7), 7},
      {"2^62 * 2", Us(int64_t{1} << 62) * 2, kMax},
      {"2^62 * -2", Us(int64_t{1} << 62) * -2, kMin},
      {"-2^62 * -4", Us(-(int64_t{1} << 62)) * -4, kMax},
      {"3 * -2^62 (exact)", 3 * Us(-(int64_t{1} << 61)), -(int64_t{3} << 61)},
      {"Max * -1 (exact product)", TimeDelta::Max() * -1, -kMax},
      {"Max * 0", TimeDelta::Max() * 0, 0},
      {"17 % 5", Us(17) % Us(5), 2},
      {"-17 % 5", Us(-17) % Us(5), -2},
      {"17 % -5", Us(17) % Us(-5), 2},
      {"min % -1", TimeDelta::Min() % Us(-1), 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, c.got.InMicroseconds()) << c.what;
}

// Sums of opposite infinities, differences of like ones, and remainder by zero have no defined
// value and end the process; each EXPECT_DEATH runs its statement in a child process.
TEST(TimeDeltaTest, OppositeInfinitiesStopTheProcess) {
  TimeDelta max = TimeDelta::Max();
  TimeDelta min = TimeDelta::Min();
  EXPECT_DEATH((void)(max + min), "");
  EXPECT_DEATH((void)(min + max), "");
  EXPECT_DEATH((void)(max - max), "");
  EXPECT_DEATH((void)(Time::Max() + min), "");
  EXPECT_DEATH((void)(TimeTicks::Min() + max), "");
  EXPECT_DEATH((void)(TimeTicks::Max() - max), "");
  EXPECT_DEATH((void)(Us(1) % TimeDelta()), "");
}

// Conversion truncates toward zero, clamps values outside int64, and maps NaN to 0.
TEST(TimeDeltaTest, FromMicrosecondsDTruncatesAndSaturates) {
  struct Case {
    double value;
    int64_t expected;
  };
  // This literal rounds to 2^63 - 1024, the largest double below 2^63, so it converts exactly; the
  // next double up is 2^63, which no longer fits and clamps to kMax.
  const double kLargestTruncated = 9.223372036854775e18;
  const Case kCases[] = {
      {1.9, 1},
      {-1.9, -1},
      {kLargestTruncated, static_cast<int64_t>(kLargestTruncated)},
      {std::nextafter(kLargestTruncated, HUGE_VAL), kMax},
      {HUGE_VAL, kMax},
      {std::nextafter(-0x1p63, 0.0), static_cast<int64_t>(std::nextafter(-0x1p63, 0.0))},
      {-0x1p63, kMin},
      {-HUGE_VAL, kMin},
      {std::nan(""), 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, TimeDelta::FromMicrosecondsD(c.value).InMicroseconds()) << c.value;
}

// InMilliseconds truncates toward zero (-1999 gives -1) while InMillisecondsRoundedUp rounds
// toward +infinity (1 gives 1). Max and Min stay at kMax and kMin in every unit, but kMax - 1 is
// finite and converts normally: 9'223'372'036'854'775 ms, or one more rounded up.
TEST(TimeDeltaTest, UnitConversions) {
  struct Case {
    int64_t us;
    int64_t ms;
    int64_t ms_rounded_up;
  };
  const Case kCases[] = {
      {1999, 1, 2},       {2000, 2, 2},
      {-1999, -1, -1},    {0, 0, 0},
      {kMax, kMax, kMax}, {kMin, kMin, kMin},
      {1, 0, 1},          {kMax - 1, kMax / 1000, kMax / 1000 + 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.ms, Us(c.us).InMilliseconds()) << c.us;
    EXPECT_EQ(c.ms_rounded_up, Us(c.us).InMillisecondsRoundedUp()) << c.us;
  }
  EXPECT_EQ(1.5, TimeDelta::Milliseconds(1500).InSecondsF());
  EXPECT_EQ(HUGE_VAL, TimeDelta::Max().InSecondsF());
  EXPECT_EQ(-HUGE_VAL, TimeDelta::Min().InSecondsF());
}

// A point minus a finite delta stays infinite when the point is, while a finite point plus or
// minus an infinite delta becomes that infinity.
TEST(TimeTest, PointArithmetic) {
  // The difference of two points clamps instead of applying the infinity rules.
  EXPECT_EQ(kMax, (TimeTicks::Max() - TimeTicks::Min()).InMicroseconds());
  EXPECT_EQ(kMin, (TimeTicks::Min() - TimeTicks::Max()).InMicroseconds());
  EXPECT_EQ(0, (TimeTicks::Max() - TimeTicks::Max()).InMicroseconds());
  // kMax - 5 minus -10 is kMax + 5, which clamps to kMax.
  EXPECT_EQ(kMax, (TicksAt(kMax - 5) - TicksAt(-10)).InMicroseconds());
  EXPECT_EQ(-3, (TicksAt(5) - TicksAt(8)).InMicroseconds());
  EXPECT_EQ(kMax, (Time::Max() - Time()).InMicroseconds());

  EXPECT_TRUE((Time::Max() + TimeDelta::Seconds(1)).is_max());
  EXPECT_TRUE((Time::Max() - TimeDelta::Seconds(1)).is_max());
  EXPECT_TRUE((TimeTicks() + TimeDelta::Max()).is_max());
  EXPECT_TRUE((TicksAt(1) - TimeDelta::Max()).is_min());
  EXPECT_EQ(kMax, TicksUs(TicksAt(kMax - 1) + Us(2)));

  TimeTicks ticks = TicksAt(10);
  ticks += Us(5);
  ticks -= Us(2);
  EXPECT_EQ(13, TicksUs(ticks));
  EXPECT_LT(TicksAt(1), TicksAt(2));
  EXPECT_TRUE(Time().is_null());
  EXPECT_FALSE(TimeAt(1).is_null());
}

// FILETIME counts 100 ns units from the same epoch, so 10 and 19 both give 1 us. All ones maps to
// Max, and a value with the top bit set is read as a signed count: 2^63 becomes kMin / 10.
TEST(TimeTest, FileTimeConversions) {
  struct Case {
    uint64_t file_time;
    int64_t us;
  };
  const Case kFrom[] = {
      {0, 0},
      {~uint64_t{0}, kMax},
      {10, 1},
      {19, 1},
      {133'700'000'001'234'560, 13'370'000'000'123'456},
      {uint64_t{1} << 63, kMin / 10},
  };
  for (const Case& c : kFrom) {
    EXPECT_EQ(c.us, Time::FromFileTime(c.file_time).ToDeltaSinceWindowsEpoch().InMicroseconds())
        << c.file_time;
  }

  // The reverse multiplies by 10; a negative time keeps its two's-complement bits, so -1 us
  // becomes -10 reinterpreted as unsigned.
  const Case kTo[] = {
      {~uint64_t{0}, kMax},
      {0, 0},
      {10, 1},
      {9'223'372'036'854'775'800, 922'337'203'685'477'580},
      // Too late for 100-ns units: the maximum FILETIME rather than a wrapped value.
      {~uint64_t{0}, 922'337'203'685'477'581},
      {static_cast<uint64_t>(int64_t{-10}), -1},
  };
  for (const Case& c : kTo)
    EXPECT_EQ(c.file_time, TimeAt(c.us).ToFileTime()) << c.us;
}

// Folds a whole Exploded into one string, so that a single EXPECT_EQ compares every field and
// prints both sides when they differ.
std::string ToString(const Time::Exploded& e) {
  std::ostringstream out;
  out << e.year << "-" << e.month << "-" << e.day_of_month << " (" << e.day_of_week << ") "
      << e.hour << ":" << e.minute << ":" << e.second << "." << e.millisecond;
  return out.str();
}

// Field order is year, month, day_of_week, day_of_month, hour, minute, second, millisecond. The
// last explodable time is 922'337'203'685'477'580 us, whose count of 100 ns units still fits in
// int64; negative times and later ones explode to all zero fields.
TEST(TimeTest, ExplodeUtc) {
  struct Case {
    int64_t us;
    Time::Exploded exploded;
  };
  const Case kCases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {11'644'473'600'000'000, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {12'596'301'296'789'000, {2000, 2, 2, 29, 12, 34, 56, 789}},
      {13'370'000'000'123'456, {2024, 9, 4, 5, 8, 53, 20, 123}},
      {265'046'774'399'999'000, {9999, 12, 5, 31, 23, 59, 59, 999}},
      {922'337'203'685'477'580, {30828, 9, 4, 14, 2, 48, 5, 477}},
      // Outside the range whose FILETIME fits: all fields 0.
      {922'337'203'685'477'581, {}},
      {-1, {}},
      {kMax, {}},
      {kMin, {}},
  };
  for (const Case& c : kCases) {
    Time::Exploded exploded;
    TimeAt(c.us).Explode(/*is_local=*/false, &exploded);
    EXPECT_EQ(ToString(c.exploded), ToString(exploded)) << c.us;
  }
}

// Exploded keeps only milliseconds, so every time here is a whole number of milliseconds or it
// could not come back unchanged.
TEST(TimeTest, FromExplodedUtcRoundTrips) {
  const int64_t kTimes[] = {0, 11'644'473'600'000'000, 12'596'301'296'789'000,
                            13'370'000'000'123'000, 922'314'988'799'999'000};
  for (int64_t us : kTimes) {
    Time::Exploded exploded;
    TimeAt(us).Explode(/*is_local=*/false, &exploded);
    Time time;
    EXPECT_TRUE(Time::FromExploded(/*is_local=*/false, exploded, &time)) << us;
    EXPECT_EQ(us, time.ToDeltaSinceWindowsEpoch().InMicroseconds()) << us;
  }
}

// Each case changes one field of kValid and nothing else. Years 1601 to 30827 pass, and February
// 2024 accepts day 29 but not day 30. Output starts at TimeAt(1), so a rejection is seen to set it
// to the null Time.
TEST(TimeTest, FromExplodedRejectsFieldsAndDates) {
  using Field = int32_t Time::Exploded::*;
  struct Case {
    const char* what;
    Field field;
    int32_t value;
    bool ok;
  };
  const Case kCases[] = {
      {"year", &Time::Exploded::year, 65536, false},
      {"month", &Time::Exploded::month, 65536, false},
      {"day_of_week", &Time::Exploded::day_of_week, 65536, false},
      {"day_of_month", &Time::Exploded::day_of_month, 65536, false},
      {"hour", &Time::Exploded::hour, 65536, false},
      {"minute", &Time::Exploded::minute, 65536, false},
      {"second", &Time::Exploded::second, 65536, false},
      {"millisecond", &Time::Exploded::millisecond, 65536, false},
      {"year", &Time::Exploded::year, 1600, false},
      {"year", &Time::Exploded::year, 1601, true},
      {"year", &Time::Exploded::year, 30827, true},
      {"year", &Time::Exploded::year, 30828, false},
      {"month", &Time::Exploded::month, 0, false},
      {"month", &Time::Exploded::month, 13, false},
      {"month", &Time::Exploded::month, -1, false},
      {"day_of_month", &Time::Exploded::day_of_month, 0, false},
      {"day_of_month", &Time::Exploded::day_of_month, 29, true},
      {"day_of_month", &Time::Exploded::day_of_month, 30, false},
      {"hour", &Time::Exploded::hour, 24, false},
      {"minute", &Time::Exploded::minute, 60, false},
      {"second", &Time::Exploded::second, 60, false},
      {"millisecond", &Time::Exploded::millisecond, 1000, false},
      {"millisecond", &Time::Exploded::millisecond, 999, true},
      // The day of week is not consulted.
      {"day_of_week", &Time::Exploded::day_of_week, 6, true},
      {"day_of_week", &Time::Exploded::day_of_week, -1, true},
  };
  // February of a leap year.
  const Time::Exploded kValid = {2024, 2, 4, 15, 8, 53, 20, 123};
  for (const Case& c : kCases) {
    Time::Exploded exploded = kValid;
    // A pointer to member lets one table reach any field of Exploded.
    exploded.*c.field = c.value;
    Time time = TimeAt(1);
    EXPECT_EQ(c.ok, Time::FromExploded(/*is_local=*/false, exploded, &time))
        << c.what << "=" << c.value;
    EXPECT_EQ(!c.ok, time.is_null()) << c.what << "=" << c.value;
  }
  Time::Exploded feb29 = {2023, 2, 3, 29, 0, 0, 0, 0};
  Time time;
  EXPECT_FALSE(Time::FromExploded(/*is_local=*/false, feb29, &time));
}

// Local conversions in a fixed zone: New York rules, without the zone files.
class LocalTimeTest : public testing::Test {
 protected:
  // Saves TZ before changing it; EST5EDT with these rules is five hours behind UTC, four from the
  // second Sunday of March to the first Sunday of November.
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_)
      saved_tz_ = tz;
    UseZone("EST5EDT,M3.2.0,M11.1.0");
  }
  // tzset is needed after restoring so the C library drops the test zone before the next test
  // runs.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // setenv alone is not enough; tzset makes the C library reread TZ before the next conversion.
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(LocalTimeTest, ExplodeAndFromExplodedUseTheCurrentZone) {
  struct Case {
    int64_t utc_us;
    Time::Exploded local;
  };
  // The third case lies 14 hours before the second, at 03:00 UTC, so local time is still 22:00 on
  // Sunday the 14th.
  const Case kCases[] = {
      // Summer: UTC-4.
      {13'364'323'200'250'000, {2024, 7, 1, 1, 12, 0, 0, 250}},
      // Winter: UTC-5.
      {13'349'811'600'000'000, {2024, 1, 1, 15, 12, 0, 0, 0}},
      // Still the day before in local time.
      {13'349'761'200'000'000, {2024, 1, 0, 14, 22, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    Time::Exploded exploded;
    TimeAt(c.utc_us).Explode(/*is_local=*/true, &exploded);
    EXPECT_EQ(ToString(c.local), ToString(exploded)) << c.utc_us;
    Time time;
    EXPECT_TRUE(Time::FromExploded(/*is_local=*/true, c.local, &time)) << c.utc_us;
    EXPECT_EQ(c.utc_us, time.ToDeltaSinceWindowsEpoch().InMicroseconds()) << c.utc_us;
  }

  // A change of zone is seen by the next conversion.
  UseZone("UTC0");
  Time::Exploded exploded;
  TimeAt(13'364'323'200'250'000).Explode(/*is_local=*/true, &exploded);
  // With no offset, the summer instant shown as 12:00 in New York reads as 16:00.
  EXPECT_EQ(16, exploded.hour);
}

// Local midnight on 1601-01-01 is accepted only when its UTC instant is not before the epoch.
TEST_F(LocalTimeTest, LocalTimeWhoseUtcIsBefore1601IsRejected) {
  const Time::Exploded kFirstMidnight = {1601, 1, 1, 1, 0, 0, 0, 0};
  Time time;
  // West of UTC the instant is five hours later, in 1601.
  EXPECT_TRUE(Time::FromExploded(/*is_local=*/true, kFirstMidnight, &time));
  EXPECT_EQ(TimeDelta::Hours(5).InMicroseconds(), time.ToDeltaSinceWindowsEpoch().InMicroseconds());
  // East of UTC it falls in 1600.
  UseZone("JST-9");
  time = TimeAt(1);
  EXPECT_FALSE(Time::FromExploded(/*is_local=*/true, kFirstMidnight, &time));
  EXPECT_TRUE(time.is_null());
}

// Output is year-month-day hour:minute:second with a six-digit microsecond fraction. For a time
// that cannot be exploded, the fraction is the count % 1'000'000 with C++ sign rules, zero-filled
// to width six including the sign: -1 prints as -00001.
TEST(TimeTest, FormatTimeUtc) {
  struct Case {
    int64_t us;
    const char* text;
  };
  const Case kCases[] = {
      {13'370'000'000'123'456, "2024-09-05 08:53:20.123456 UTC"},
      {0, "1601-01-01 00:00:00.000000 UTC"},
      {12'596'301'296'000'007, "2000-02-29 12:34:56.000007 UTC"},
      // Not explodable: zero fields, and the remainder keeps the time's sign.
      {-1, "0000-00-00 00:00:00.-00001 UTC"},
      {-1'234'567, "0000-00-00 00:00:00.-234567 UTC"},
      {kMax, "0000-00-00 00:00:00.775807 UTC"},
  };
  for (const Case& c : kCases) {
    std::ostringstream out;
    FormatTimeUtc(out, TimeAt(c.us));
    EXPECT_EQ(c.text, out.str()) << c.us;
  }
}

// Returns the first point at or after this one on the grid phase + k * interval, whichever side of
// the point the phase lies. For point 7, phase 5 and interval 10 the grid holds 5 and 15, so the
// result is 15; for point -14 it is -5.
TEST(TimeTicksTest, SnappedToNextTick) {
  struct Case {
    int64_t ticks;
    int64_t phase;
    TimeDelta interval;
    int64_t expected;
  };
  const TimeDelta k16ms = Us(16'000);
  const Case kCases[] = {
      {16'000, 0, k16ms, 16'000},
      {16'001, 0, k16ms, 32'000},
      {-1, 0, k16ms, 0},
      {0, 0, k16ms, 0},
      {7, 5, Us(10), 15},
      {-14, 5, Us(10), -5},
      {-15, 5, Us(10), -15},
      {5, 1'000'005, Us(10), 5},
      {4, 1'000'005, Us(10), 5},
      // A zero interval leaves the distance to a later phase as it is.
      {7, 5, TimeDelta(), 5},
      {5, 7, TimeDelta(), 7},
      // An infinite interval pushes any point off the grid to never.
      {7, 5, TimeDelta::Max(), kMax},
      // Never stays never.
      {kMax, 0, k16ms, kMax},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, TicksUs(TicksAt(c.ticks).SnappedToNextTick(TicksAt(c.phase), c.interval)))
        << c.ticks << " phase " << c.phase << " interval " << c.interval.InMicroseconds();
  }
}

// Text is an optional sign followed by one or more number-and-unit terms (d, h, m, s, ms, us, ns),
// a bare single 0, or inf. Fractions are truncated to microseconds, so 2ns is 0 and 1.0000019s is
// 1'000'001. A sum that overflows clamps, but a single number above int64 fails. Signs inside the
// text, spaces, capital units, and numbers without units are rejected.
TEST(ParseTimeDeltaTest, ReadsSignedSumsOfTerms) {
  struct Case {
    const char* text;
    std::optional<int64_t> us;
  };
  const Case kCases[] = {
      {"inf", kMax},
      {"+inf", kMax},
      {"-inf", kMin},
      {"0", 0},
      {"-0", 0},
      {"+5s", 5'000'000},
      {"1h30m", 5'400'000'000},
      {"-1.5s", -1'500'000},
      {"1.5ms", 1'500},
      {"2ns", 0},
      {"10us", 10},
      {"1d", 86'400'000'000},
      {"1.5h", 5'400'000'000},
      {"2m1s", 121'000'000},
      {"5.s", 5'000'000},
      {".5s", 500'000},
      {"0s", 0},
      {"1.0000019s", 1'000'001},
      {"0.0000001s", 0},
      // Fraction digits past 18 are read and ignored.
      {"0.1234567890123456789999s", 123'456},
      {"9223372036854775807us", kMax},
      {"9223372036854775807s", kMax},
      {"-9223372036854775807s", kMin},
      {"9223372036854775807s1s", kMax},
      // Malformed.
      {"", std::nullopt},
      {"-", std::nullopt},
      {"5", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775808us", std::nullopt},
      {"--1s", std::nullopt},
      {"1h-1s", std::nullopt},
      {"1ms5", std::nullopt},
      {"1x", std::nullopt},
      {" 1s", std::nullopt},
      {"1s ", std::nullopt},
      {"infs", std::nullopt},
      {"00", std::nullopt},
      {"1S", std::nullopt},
  };
  for (const Case& c : kCases) {
    const std::optional<TimeDelta> parsed = ParseTimeDelta(c.text);
    // ASSERT ends the test at the first presence mismatch, so the dereference of c.us below runs
    // only when both sides hold a value.
    ASSERT_EQ(c.us.has_value(), parsed.has_value()) << "\"" << c.text << "\"";
    if (parsed) {
      EXPECT_EQ(*c.us, parsed->InMicroseconds()) << "\"" << c.text << "\"";
    }
  }
}

}  // namespace
}  // namespace base
