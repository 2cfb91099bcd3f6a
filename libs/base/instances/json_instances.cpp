// The one place the JSON types' members are compiled in a build with ORVANE_SHARED_INSTANCES
// (orvane_json_instances.hpp, included ahead of every source, declares them).
#include "orvane_json_instances.hpp"

// Explicit instantiation definitions that emit the JSON types' non-template members into this one
// object file, for other sources to link against. Each line pairs with an extern template line for
// the same specialisation in orvane_json_instances.hpp: a declaration there without a definition
// here leaves its users with undefined symbols, so both lists change together. Member templates,
// such as get<T>(), are not covered by a class instantiation and are still compiled where they are
// used.
template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
template class nlohmann::detail::iter_impl<const nlohmann::json>;
template class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;
template class std::vector<nlohmann::json>;
template class std::vector<nlohmann::ordered_json>;
// The object storage behind nlohmann::json. The comparator is part of the type, so with
// std::less<std::string> this would instantiate a map that json does not use.
template class std::map<std::string, nlohmann::json, std::less<>>;
template class nlohmann::ordered_map<std::string, nlohmann::ordered_json, std::less<>>;
template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
// Stream input is listed for json only; parsing ordered_json from a stream is compiled in each
// source that does it.
template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::input_stream_adapter>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::input_stream_adapter>;
template class nlohmann::detail::parser<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;
