// RFC 3339 times of the sync service: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)".

#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/host-services/snapshot_repository_control.hpp"

namespace orvane::host_services {
namespace {

using RemoteKind = SnapshotRemoteError::Kind;

// Exactly `count` decimal digits at `at`.
std::optional<std::int64_t> server_time_digits(std::string_view text, std::size_t at, std::size_t count) {
  // The bounds check lets callers probe fixed positions in text of any length: "2024" yields a
  // year, but no month.
  if (at + count > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool server_time_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t server_time_days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table. snapshot_server_time() tests the month
  // earlier in the same condition.
  return month == 2 && server_time_leap_year(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t server_time_days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01 the year becomes 1969, the era 4, the year of era 369 and the day of year 306;
  // 584388 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::expected<std::uint64_t, SnapshotRemoteError> snapshot_server_time(std::string_view text) {
  const auto invalid = std::unexpected(SnapshotRemoteError(RemoteKind::ResponseInvalid));
  auto year = server_time_digits(text, 0, 4);
  auto month = server_time_digits(text, 5, 2);
  auto day = server_time_digits(text, 8, 2);
  auto hour = server_time_digits(text, 11, 2);
  auto minute = server_time_digits(text, 14, 2);
  auto second = server_time_digits(text, 17, 2);
  // The digit checks come first on purpose: a second read from positions 17 and 18 proves at least
  // 19 characters, so the separators can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return invalid;
  // The 29th of February passes only in leap years, and a leap second written as 60 is refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > server_time_days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59)
    return invalid;

  std::size_t at = 19;
  std::int64_t micros = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Nanoseconds are the finest the service writes; beyond the sixth digit only zeros keep
      // the time a whole number of microseconds.
      if (digits >= 9 || (digits >= 6 && text[at] != '0')) return invalid;
      if (digits < 6) micros = micros * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return invalid;
    // Scales a short fraction to microseconds: ".25" leaves 25 after two digits, and four more
    // steps make it 250000.
    for (std::size_t i = digits; i < 6; ++i) micros *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    auto offset_hour = server_time_digits(text, at + 1, 2);
    auto offset_minute = server_time_digits(text, at + 4, 2);
    // The minute digits end at at + 5, so once they are read text[at + 3] exists.
    if (!offset_hour || !offset_minute || text[at + 3] != ':' || *offset_hour > 23 || *offset_minute > 59)
      return invalid;
    // The offset is subtracted below, so 12:00+02:00 gives 7200 seconds and becomes 10:00 UTC.
    offset_seconds = (*offset_hour * 60 + *offset_minute) * 60 * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return invalid;
  }
  if (at != text.size()) return invalid;

  const std::int64_t seconds = server_time_days_from_civil(*year, *month, *day) * 86'400 + *hour * 3'600 +
                               *minute * 60 + *second - offset_seconds;
  const std::int64_t total = seconds * 1'000'000 + micros;
  // The epoch itself and earlier times are refused. The sign is tested before the cast, which
  // would turn a negative total into a huge number. Four-digit years keep the total well within 64
  // signed bits.
  if (total < 1 || static_cast<std::uint64_t>(total) > sync_contracts::max_accepted_at_unix_micros) return invalid;
  return static_cast<std::uint64_t>(total);
}

}  // namespace orvane::host_services
