// Standard input read through a line editor at a terminal: each line edited before it is handed
// over, and the lines of the session recalled.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace p2p {

// Standard input as a stream buffer that holds one edited line at a time: Left and Right,
// Home and End, Backspace and Delete edit the line, Up and Down recall earlier lines. The line's
// characters and its line end are exactly what it hands on; Ctrl+D on an empty line is the end
// of input. A read that fails throws std::ios_base::failure with the system's reason, as
// StandardInput does.
//
// The editor draws `prompt` before the first line, once, and nothing before the lines after it:
// it has to know what stands before the cursor to move it and redraw a line right, so the
// prompt is its to write. `prompt` is UTF-8, as the terminal shows it.
class LineEditor : public std::streambuf {
public:
    // An editor on standard input and output, which must both be a terminal whose character set
    // is UTF-8; nullptr where this build has no line editor or the terminal cannot have one.
    static std::unique_ptr<LineEditor> open(std::string_view prompt);

    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;
    LineEditor(LineEditor&&) = delete;
    LineEditor& operator=(LineEditor&&) = delete;
    ~LineEditor() override;

    // What the editor needs between its calls back into the program.
    struct Library;

protected:
    int_type underflow() override;

private:
    explicit LineEditor(std::unique_ptr<Library> library);

    std::unique_ptr<Library> library_;
    std::string line_;  // the line being read, with its line end
};

}  // namespace p2p
