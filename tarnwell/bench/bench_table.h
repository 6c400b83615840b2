// The figures of the benchmark programs that print their own tables: a
// median of samples and the cells of a column.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

namespace bench_table {

// The median of the samples; not a number when there are none.
inline double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `v` with `digits` decimals; "-" for a figure that could not be had.
inline std::string fixed(double v, int digits) {
  if (std::isnan(v)) return "-";
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << v;
  return out.str();
}

// `text` padded to `width` (on the left unless `left`); a wider text keeps a
// space after it, so that columns stay apart.
inline std::string pad(const std::string& text, std::size_t width, bool left = false) {
  if (text.size() >= width) return text + " ";
  const std::string fill(width - text.size(), ' ');
  return left ? text + fill : fill + text;
}

}  // namespace bench_table
