// Free-format reading of numbers and words from text files and text fields: items separated by
// blanks, commas or line ends, a slash ending the read, reads that go on over further lines. A
// text file is read whole when it is opened (one open, one pass), so that it can be searched
// again from its start without opening it a second time. Reports of this layer are failures
// naming the file and line (status 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::text {

// A text file read line by line, with its name and line count for messages. The whole file is
// read when it is opened, through one open of the name (a FIFO with a writer is read as it
// comes), and not opened again; a UTF-8 byte-order mark at its start is no part of its first
// line. Every file is bounded: one that goes on beyond max_file_bytes (no model or table is
// anywhere near that size; /dev/zero is) is refused as soon as the limit is passed, so a reader
// never holds more than that in memory whatever the file's size or line length.
class TextFile {
 public:
  static constexpr std::size_t max_file_bytes = std::size_t{16} << 20;

  // The hint added to the report when the file does not exist.
  struct IfMissing {
    std::string_view hint;
  };

  // Only a regular file is read: a FIFO, a device or a socket is refused at once, without waiting
  // for a writer (for a table or a history that a run reads beside its model, where one is a
  // mistake that would block the run for ever).
  struct RegularOnly {};

  // Opens an existing file and reads it; failure to open or read is a failure naming the file.
  explicit TextFile(std::string name);
  TextFile(std::string name, IfMissing if_missing);
  TextFile(std::string name, RegularOnly);
  // A text held in memory, under a name for messages (bounded like a file).
  TextFile(std::string name, std::string_view content);
  // A text given in code in place of part of a file (a section of a model given apart from its
  // text): messages name it by its name alone, without a line, as values given in code are named,
  // and line_number() is 0 on every line.
  struct Unnumbered {};
  TextFile(std::string name, std::string_view content, Unnumbered);

  // The next line without its line end (a trailing carriage return is dropped as well); false
  // at the end of the file.
  bool next_line(std::string& line);
  // Back to the first line.
  void rewind();
  const std::string& name() const { return name_; }
  // The whole text as read (without a byte order mark).
  const std::string& content() const { return content_; }
  int line_number() const { return numbered_ ? line_number_ : 0; }
  // Where the current line is, to begin a message: "m.tvl line 7" (the name alone when the text
  // is unnumbered).
  std::string where() const;
  // Whether every line has been read.
  bool at_end() const { return pos_ >= content_.size(); }
  // Whether the file's last line ends with a line end (or the file is empty).
  bool ends_with_line_end() const;

 private:
  void read_file(std::string_view hint, bool regular_only);
  void take(std::string content);
  std::string name_;
  std::string content_;
  std::size_t pos_ = 0;
  int line_number_ = 0;
  bool numbered_ = true;
};

// Result of one item of a free-format read: a value, a null item (two commas in a row), or
// the end of the read by a slash. A null item and the items after a slash leave their
// variables unchanged.
enum class Item { value, null, slash };

// One free-format read statement. It starts at the beginning of the next line of the file (or
// on the text field), takes as many items as asked for, reading on over further lines (empty
// lines are skipped), and whatever follows the last item on its last line is skipped, because
// the next read starts on a new line. Items are separated by blanks, a comma or line ends; a
// slash ends the read. `what` names what is read, for the report when the file ends inside it.
class FreeRead {
 public:
  FreeRead(TextFile& file, std::string_view what);
  // A read from a text field (the value columns of a key line, an override's value): the field
  // is the only line; `where` says where the field came from in messages ("model.tvl line 7").
  FreeRead(std::string_view field, std::string where);

  // The next real / integer into v (unchanged on a null item or after a slash). A text that is
  // no number, or one out of the 32-bit range, is an input/output report naming file, line and
  // text; so is the end of the file (or field) before the item.
  Item real(float& v);
  Item integer(std::int32_t& v);
  // The same for an item that must be there: a null item or a slash before it is a report.
  float next_real();
  std::int32_t next_integer();
  // The next word: the characters up to the first blank, comma or slash, or a quoted text.
  // Returns std::nullopt at the end of the file instead of a report (the section search).
  std::optional<std::string> word();
  // Whether the last item read ended the file with nothing after it, no blank and no line end:
  // a file cut short inside its last number looks exactly like this.
  bool last_item_ends_the_file() const;
  // The text of the last item read.
  const std::string& last_item() const { return token_; }

 private:
  enum class State { start, after_value, after_comma, ended };
  // Finds the next item; returns false at the end of the input. Sets token_ for a value.
  bool next_item(Item& kind);
  [[noreturn]] void ended_inside();
  [[noreturn]] void bad_number(std::string_view kind);
  [[noreturn]] void missing_item(Item kind);
  std::string where() const;

  TextFile* file_ = nullptr;
  std::string what_;
  std::string where_;  // for a text field
  std::string line_;
  std::size_t pos_ = 0;
  State state_ = State::start;
  std::string token_;
};

// Parses a whole token as a real / integer in the free-format rules; nullopt if it is not one.
// Reals that overflow a 32-bit float are not numbers here (set *out_of_range).
std::optional<float> parse_real(std::string_view token, bool* out_of_range = nullptr);
std::optional<std::int32_t> parse_integer(std::string_view token, bool* out_of_range = nullptr);

// A value that stands on its own, as in a command-line override: one number and nothing else
// around it but blanks. A decimal comma ("0,5") is refused with the point it stands for, a
// second item ("5 6", "5,") as not one number; the other reports are those of a free-format
// read of the text. `where` says where the value came from.
float single_real(std::string_view text, const std::string& where);

// Whether the item of `text` that starts at `pos` is a number followed straight by a comma and
// a digit ("13,0"): a decimal comma, never a separator between two numbers. Gives what to say
// about it ("13,0 looks like a decimal comma; write 13.0"), or nullopt.
std::optional<std::string> decimal_comma_at(std::string_view text, std::size_t pos);

}  // namespace tavolin::text
