// Free-format reading and the number forms. The first input byte chooses the sequence of items
// read (reals, integers, words, each read statement taking one to four of them), the second the
// width and digits of the forms; the rest is the text read, as a file held in memory. The first
// word of the text is also parsed as a real and an integer, written in every form, and read back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/free_format.hpp"
#include "text/text_forms.hpp"

namespace {

using namespace tavolin;

using fuzz::same_float;

// Every form fills exactly its field, whatever the value.
void check_forms(float v, int w, int d) {
  FUZZ_CHECK(static_cast<int>(text::general_form(v, w, d).size()) == w);
  FUZZ_CHECK(static_cast<int>(text::general_form_exp_zero(v, w, d).size()) == w);
  FUZZ_CHECK(static_cast<int>(text::fixed_form(v, w, d % 8).size()) == w);
  FUZZ_CHECK(text::general_form(v, 13, 6).size() == 13);
  FUZZ_CHECK((text::FreeLine() << v).str().size() == 16);
  // The shortest text of a value reads back as the same value.
  const auto back = text::parse_real(text::short_real(v));
  FUZZ_CHECK(back.has_value() && same_float(*back, v));
}

void read_script(std::string_view content, std::uint8_t script) {
  text::TextFile file("values.txt", content);
  unsigned bits = script;
  for (int statement = 0; statement < 32; ++statement) {
    text::FreeRead read(file, "the values");
    const int items = 1 + static_cast<int>(bits & 3u);
    for (int k = 0; k < items; ++k) {
      bits = (bits >> 2) | ((bits & 3u) << 6);  // rotate through the script
      switch (bits & 3u) {
        case 0: {
          float v = 0;
          read.real(v);
          break;
        }
        case 1: {
          std::int32_t v = 0;
          read.integer(v);
          break;
        }
        case 2:
          if (!read.word()) return;
          break;
        default:
          read.next_real();
          break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t script = data[0];
  const int w = 4 + data[1] % 37;
  const int d = 1 + (data[1] / 37) % 7;
  const std::string content(fuzz::as_text(data + 2, size - 2));
  fuzz::run_input([&] { read_script(content, script); });

  // The first line as a text field (the value columns of a key line, an override's value).
  const std::string field = content.substr(0, content.find('\n'));
  fuzz::run_input([&] { text::FreeRead(field, "field").next_real(); });

  // The first word as a number in the whole-token rules.
  const std::string token = field.substr(0, std::min<std::size_t>(field.find_first_of(" ,/"), 64));
  bool out_of_range = false;
  if (const auto v = text::parse_real(token, &out_of_range)) {
    check_forms(*v, w, d);
  } else if (out_of_range) {
    FUZZ_CHECK(!token.empty());
  }
  if (const auto i = text::parse_integer(token)) {
    FUZZ_CHECK(text::integer_form(*i, 12).size() == 12);
    FUZZ_CHECK((text::FreeLine() << *i).str().size() == 13);
    FUZZ_CHECK(text::parse_integer(std::to_string(*i)) == i);
  }
  return 0;
}
