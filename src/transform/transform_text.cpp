// The formulas of a transform description (transform_text.h).
#include "transform/transform_text.h"

#include <string>
#include <vector>

namespace lumasift {

namespace {

// x * mul with its sign in front: "c1", "-c1", "3*c1", "-3*(c1 >> 1)".
std::string scaled(const std::string& x, int32_t mul) {
  if (mul == 1) return x;
  if (mul == -1) return "-" + x;
  return std::to_string(mul) + "*" + x;
}

std::string term_text(const LiftingTerm& t, const std::string& x) {
  if (t.kind == TermKind::minus_ceil_half) return "-((" + x + " + 1) >> 1)";
  return scaled(t.shift == 0 ? x : "(" + x + " >> " + std::to_string(t.shift) + ")", t.mul);
}

// Terms joined as a sum: "a - b + c".
std::string sum_text(const std::vector<std::string>& terms) {
  std::string s;
  for (const std::string& t : terms) {
    // The first term keeps its own sign. A later term's leading minus becomes the operator, so "G"
    // and "-3*c1" give "G - 3*c1" and not "G + -3*c1".
    if (s.empty()) {
      s = t;
    } else if (t[0] == '-') {
      s += " - " + t.substr(1);
    } else {
      s += " + " + t;
    }
  }
  return s;
}

}  // namespace

std::string transform_formulas(const ColorTransform& t) {
  std::string names[3] = {"R", "G", "B"};
  std::string text;
  for (int k = 0; k < 3; ++k) {
    const LiftingStep& s = t.step[k];
    // A replaced component out of range is treated as 0, which keeps the index into names valid.
    const int r = s.replaced >= 0 && s.replaced <= 2 ? s.replaced : 0;
    std::vector<std::string> terms{s.sign == 1 ? names[r] : "-" + names[r]};
    std::vector<std::string> operands;
    for (int c = 0; c < 3; ++c) {
      if (s.term[c].reads() && c != r) operands.push_back(term_text(s.term[c], names[c]));
    }
    if (!operands.empty() && s.out.mul != 0) {
      std::string sum = sum_text(operands);
      // An output factor of 1 without a shift changes nothing, so the operands join the sum
      // directly, as in "R - G".
      if (s.out.shift == 0 && s.out.mul == 1) {
        terms.insert(terms.end(), operands.begin(), operands.end());
      } else {
        // The inner parentheses make the shift or the factor apply to the whole sum: "((c1 + c3)
        // >> 2)", or "-(c1 + c3)" for factor -1. A single operand that is shifted goes without
        // them.
        if (operands.size() > 1 || s.out.shift == 0) sum = "(" + sum + ")";
        if (s.out.shift != 0) sum = "(" + sum + " >> " + std::to_string(s.out.shift) + ")";
        terms.push_back(scaled(sum, s.out.mul));
      }
    }
    // The rename waits until the operands are built, so a step shows the values it reads. In RCT,
    // R is "c1" by the time the third step reads it.
    names[r] = std::string("c").append(1, static_cast<char>('1' + r));
    if (k > 0) text += "; ";
    text += names[r] + " = " + sum_text(terms);
  }
  return text;
}

}  // namespace lumasift
