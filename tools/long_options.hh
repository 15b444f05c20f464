// The options that getopt cannot parse (long options, options with several
// values) are taken out of argv before tools::ParseOptions sees the rest.
#ifndef TOOLS_LONG_OPTIONS_H
#define TOOLS_LONG_OPTIONS_H

#include <functional>

namespace tools {

// Offers each argument before "--" to `take` (argv[i], with i its index);
// `take` returns true when it used the argument, leaving i at the last one
// it used (an option's value), and false to leave it in argv, where
// ParseOptions handles --help and --version and refuses any other long
// option.  Returns the new argc; argv[argc] is null.
int TakeOptions(int argc, char *argv[], const std::function<bool(int argc, char *argv[], int &i)> &take);

// Whether the whole of `text` is a number, and that number in `value`.
bool IsNumber(const char *text, double &value);

}  // namespace tools

#endif  // TOOLS_LONG_OPTIONS_H
