// The non-template code of Boost.Asio and Boost.Beast, compiled once for every program that links
// the `beast_asio` target; the target gives each unit that includes them the macros that keep them
// from compiling it again.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
