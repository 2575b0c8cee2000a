#pragma once
// caseName: a number as part of the name of a parameterised test case
// (GoogleTest's name generators allow letters, digits and '_' only):
// 12.5 as "12p5", -8 as "Minus8", and "NaN", "Infinity", "MinusInfinity".

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

namespace quadrel::harness {

inline std::string caseName(double value) {
  if (std::isnan(value)) return "NaN";
  const std::string sign = value < 0 ? "Minus" : "";
  if (std::isinf(value)) return sign + "Infinity";
  char text[64];
  if (std::trunc(value) == value && std::fabs(value) < 1e15) std::snprintf(text, sizeof text, "%.0f", std::fabs(value));
  else std::snprintf(text, sizeof text, "%g", std::fabs(value));
  std::string name = sign;
  for (const char* c = text; *c != '\0'; ++c)
    name += *c == '.' ? 'p' : std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
  return name;
}

}  // namespace quadrel::harness
