#include "base/time/time.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include <cmath>
#include <ostream>

#include "base/check.h"
#include "base/immediate_crash.h"
#include "winsys/base/file_time.h"

namespace base {

namespace time_internal {

void OppositeInfinitiesAdded() {
  IMMEDIATE_CRASH();
}

}  // namespace time_internal

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
// The largest time whose microseconds x 10 still fit a signed FILETIME.
constexpr int64_t kMaxExplodableMicroseconds = 922'337'203'685'477'580;
// The years a SYSTEMTIME may name when converted to a FILETIME.
constexpr int kMinSystemYear = 1601;
constexpr int kMaxSystemYear = 30827;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The calendar fields of a broken-down time, as the 16-bit words they would
// occupy in a SYSTEMTIME.
struct SystemTimeFields {
  uint16_t year, month, day_of_week, day, hour, minute, second, millisecond;
};

// Whether the fields name a valid instant of the years 1601-30827 (the day of
// week is not consulted).
bool IsValidSystemTime(const SystemTimeFields& st) {
  return st.year >= kMinSystemYear && st.year <= kMaxSystemYear && st.month >= 1 &&
         st.month <= 12 && st.day >= 1 && st.day <= DaysInMonth(st.year, st.month) &&
         st.hour <= 23 && st.minute <= 59 && st.second <= 59 && st.millisecond <= 999;
}

struct tm ToTm(const SystemTimeFields& st) {
  struct tm fields = {};
  fields.tm_year = st.year - 1900;
  fields.tm_mon = st.month - 1;
  fields.tm_mday = st.day;
  fields.tm_hour = st.hour;
  fields.tm_min = st.minute;
  fields.tm_sec = st.second;
  return fields;
}

}  // namespace

TimeDelta TimeDelta::FromMicrosecondsD(double us) {
  if (std::isnan(us))
    return TimeDelta();
  if (us <= 9.223372036854775e18 && us > -0x1p63)
    return TimeDelta(static_cast<int64_t>(us));
  return us <= -0x1p63 ? Min() : Max();
}

double TimeDelta::InSecondsF() const {
  if (is_max())
    return HUGE_VAL;
  if (is_min())
    return -HUGE_VAL;
  return static_cast<double>(delta_) / kMicrosecondsPerSecond;
}

TimeDelta TimeDelta::operator%(TimeDelta divisor) const {
  CHECK(divisor.delta_ != 0);
  // The one quotient that does not fit; its remainder is 0.
  if (divisor.delta_ == -1)
    return TimeDelta();
  return TimeDelta(delta_ % divisor.delta_);
}

void Time::Explode(bool is_local, Exploded* exploded) const {
  *exploded = Exploded{};
  if (us_ < 0 || us_ > kMaxExplodableMicroseconds)
    return;
  const time_t seconds = static_cast<time_t>(us_ / kMicrosecondsPerSecond -
                                             winsys::kSecondsFromFileTimeEpochToUnixEpoch);
  struct tm fields;
  if (is_local) {
    // localtime_r alone keeps the zone it first loaded; the current one is wanted.
    tzset();
    if (!localtime_r(&seconds, &fields))
      return;
  } else if (!gmtime_r(&seconds, &fields)) {
    return;
  }
  exploded->year = fields.tm_year + 1900;
  exploded->month = fields.tm_mon + 1;
  exploded->day_of_week = fields.tm_wday;
  exploded->day_of_month = fields.tm_mday;
  exploded->hour = fields.tm_hour;
  exploded->minute = fields.tm_min;
  exploded->second = fields.tm_sec;
  exploded->millisecond = static_cast<int32_t>(us_ / 1000 % 1000);
}

bool Time::FromExploded(bool is_local, const Exploded& exploded, Time* time) {
  *time = Time();
  const int32_t values[] = {exploded.year,         exploded.month,      exploded.day_of_week,
                            exploded.day_of_month, exploded.hour,       exploded.minute,
                            exploded.second,       exploded.millisecond};
  for (int32_t value : values) {
    if (value >= 65536)
      return false;
  }
  // Fields become 16-bit words, so a negative one wraps to a large value.
  const SystemTimeFields st = {
      static_cast<uint16_t>(exploded.year),        static_cast<uint16_t>(exploded.month),
      static_cast<uint16_t>(exploded.day_of_week), static_cast<uint16_t>(exploded.day_of_month),
      static_cast<uint16_t>(exploded.hour),        static_cast<uint16_t>(exploded.minute),
      static_cast<uint16_t>(exploded.second),      static_cast<uint16_t>(exploded.millisecond)};
  if (!IsValidSystemTime(st))
    return false;

  struct tm fields = ToTm(st);
  time_t seconds;
  if (is_local) {
    fields.tm_isdst = -1;
    errno = 0;
    seconds = mktime(&fields);
    if (seconds == -1 && errno != 0)
      return false;
    // The UTC instant must itself be a valid system time.
    struct tm utc;
    if (!gmtime_r(&seconds, &utc) || utc.tm_year + 1900 < kMinSystemYear ||
        utc.tm_year + 1900 > kMaxSystemYear) {
      return false;
    }
  } else {
    seconds = timegm(&fields);
  }
  *time = Time((static_cast<int64_t>(seconds) + winsys::kSecondsFromFileTimeEpochToUnixEpoch) *
                   kMicrosecondsPerSecond +
               int64_t{st.millisecond} * 1000);
  return true;
}

TimeTicks TimeTicks::SnappedToNextTick(TimeTicks tick_phase, TimeDelta tick_interval) const {
  TimeDelta offset = tick_phase - *this;
  if (!offset.is_inf() && !tick_interval.is_zero() && !tick_interval.is_inf())
    offset = offset % tick_interval;
  if (!offset.is_zero() && tick_phase < *this)
    offset += tick_interval;
  return *this + offset;
}

void FormatTimeUtc(std::ostream& out, Time time) {
  Time::Exploded exploded;
  time.Explode(/*is_local=*/false, &exploded);
  // snprintf keeps this layer free of the string library.
  char text[96];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%06lld UTC", exploded.year,
           exploded.month, exploded.day_of_month, exploded.hour, exploded.minute, exploded.second,
           static_cast<long long>(time.ToDeltaSinceWindowsEpoch().InMicroseconds() %
                                  kMicrosecondsPerSecond));
  out << text;
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Removes |prefix| from the front of |text| when it is there.
bool Consume(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix))
    return false;
  text->remove_prefix(prefix.size());
  return true;
}

struct DurationNumber {
  int64_t integer = 0;
  int64_t fraction = 0;
  int fraction_digits = 0;
};

// Reads "digits[.digits]" with at least one digit in all.
std::optional<DurationNumber> ConsumeNumber(std::string_view* text) {
  // Fraction digits past this many would overflow the fraction and are below
  // any unit's resolution anyway.
  constexpr int kMaxFractionDigits = 18;
  DurationNumber number;
  bool any_digit = false;
  while (!text->empty() && IsDigit(text->front())) {
    if (__builtin_mul_overflow(number.integer, 10, &number.integer) ||
        __builtin_add_overflow(number.integer, text->front() - '0', &number.integer)) {
      return std::nullopt;
    }
    any_digit = true;
    text->remove_prefix(1);
  }
  if (Consume(text, ".")) {
    while (!text->empty() && IsDigit(text->front())) {
      if (number.fraction_digits < kMaxFractionDigits) {
        number.fraction = number.fraction * 10 + (text->front() - '0');
        ++number.fraction_digits;
      }
      any_digit = true;
      text->remove_prefix(1);
    }
  }
  if (!any_digit)
    return std::nullopt;
  return number;
}

// Reads a unit and gives its length in microseconds. Longer names come before
// their prefixes.
std::optional<int64_t> ConsumeUnit(std::string_view* text) {
  static constexpr struct {
    std::string_view name;
    int64_t microseconds;
  } kUnits[] = {
      {"ns", 0},
      {"us", 1},
      {"ms", 1'000},
      {"s", 1'000'000},
      {"m", 60'000'000},
      {"h", 3'600'000'000},
      {"d", 86'400'000'000},
  };
  for (const auto& unit : kUnits) {
    if (Consume(text, unit.name))
      return unit.microseconds;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TimeDelta> ParseTimeDelta(std::string_view text) {
  int64_t sign = 1;
  if (Consume(&text, "-"))
    sign = -1;
  else
    Consume(&text, "+");

  if (text == "inf")
    return sign < 0 ? TimeDelta::Min() : TimeDelta::Max();
  if (text == "0")
    return TimeDelta();
  if (text.empty())
    return std::nullopt;

  TimeDelta sum;
  while (!text.empty()) {
    const std::optional<DurationNumber> number = ConsumeNumber(&text);
    if (!number)
      return std::nullopt;
    const std::optional<int64_t> unit = ConsumeUnit(&text);
    if (!unit)
      return std::nullopt;
    sum += TimeDelta::Microseconds(*unit) * (number->integer * sign);
    if (number->fraction_digits > 0) {
      sum += TimeDelta::FromMicrosecondsD(
          static_cast<double>(*unit) *
          (static_cast<double>(number->fraction * sign) / std::pow(10.0, number->fraction_digits)));
    }
  }
  return sum;
}

}  // namespace base
