#pragma once
// What --edit needs besides the chip: the private file the editor opens, the
// editor itself, and the question on the terminal before anything is
// written.

#include <optional>
#include <string>

namespace app {

// A file of the program's own for the text of an edit: made new with mode
// 0600 in $TMPDIR (an absolute path) or /tmp, and removed when this goes out
// of scope, also when a signal stops the command. Throws image::error naming
// the folder or the file and the reason.
class scratch {
public:
    scratch(const std::string& name, const std::string& text);
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    const std::string& path() const { return at; }
    // The text as the editor left it, read by its name, as an editor may
    // have put a new file in its place. Throws image::error.
    std::string read() const;

private:
    std::string at;
};

// The editor: $VISUAL, else $EDITOR, else vi; a command line for /bin/sh, as
// git takes it ("code --wait").
std::string editor();

// Runs the editor command with the file at path after it, on the
// program's terminal, and waits for it. Ctrl-C and Ctrl-\ are the editor's
// while it runs: the program ignores them. Returns the line that says it
// failed (it could not start, ended with a status other than 0, or by a
// signal: the signal in sig), or nothing.
std::optional<std::string> runeditor(const std::string& command, const std::string& path, int& sig);

// Whether standard input is a terminal to ask on.
bool canask();

// Writes question on standard error and reads a line from standard input:
// true for y or yes, in any case. A signal that stops the command while it
// waits throws chip::interrupted.
bool ask(const std::string& question);

}  // namespace app
