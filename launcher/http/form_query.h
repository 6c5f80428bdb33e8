// Decoding of an HTML form query ("name=Bob+Smith&x=%C3%A9"), used for the
// viewer name of the profile route. Pure functions; safe from any thread.
#ifndef LAUNCHER_HTTP_FORM_QUERY_H_
#define LAUNCHER_HTTP_FORM_QUERY_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {

// "+" is a space, "%XX" one byte, a "%" without two hex digits stays; the
// bytes are read as UTF-8, ill-formed sequences becoming U+FFFD.
std::string decode_form_component(std::string_view component);

// Fields split at "&"; a field without "=" or with an empty value is skipped.
std::vector<std::pair<std::string, std::string>> decode_form_query(std::string_view query);

// The query of a request target: what follows its first "?", or nothing.
std::string_view target_query(std::string_view target);

// The value of the first field named exactly "name"; empty when none.
std::string query_name(std::string_view target);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_FORM_QUERY_H_
