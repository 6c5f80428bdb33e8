// Conditional GET: whether an If-None-Match header names the current state
// of a resource, so that the answer can be 304 without the body. Pure
// function; safe from any thread.
#ifndef LAUNCHER_HTTP_ENTITY_TAG_H_
#define LAUNCHER_HTTP_ENTITY_TAG_H_

#include <string_view>

namespace launcher {

// `header` is the If-None-Match value: "*" or a comma-separated list of
// entity tags, each strong ("x") or weak (W/"x"); `tag` is the current
// strong tag, quotes included. A GET compares weakly, so W/"x" matches "x".
bool if_none_match_covers(std::string_view header, std::string_view tag);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_ENTITY_TAG_H_
