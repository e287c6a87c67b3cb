// A small JSON text writer for documents made of the program's own fixed texts and numbers (the
// lobby search filter): nothing is escaped, so no text from outside may pass through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using json_text_list_t = std::vector<std::string>;

// "\"key\":" followed by the value, itself between quotes when `quote` is set.
std::string json_text_member(const std::string& key, const std::string& value, bool quote);
std::string json_text_member_uint(const std::string& key, uint8_t value);
// The key followed by the filter's true text when the byte is non-zero, else its false text.
std::string json_text_member_bool(const std::string& key, uint8_t value);
std::string json_text_member_object(const std::string& key, const json_text_list_t& members);
std::string json_text_join(const json_text_list_t& texts);
std::string json_text_object(const json_text_list_t& members);
std::string json_text_array(const json_text_list_t& items);
// "{}" for no members, else {"<outer key>":{members}}.
std::string json_text_wrap(const json_text_list_t& members);
// One filter clause: {"<clause key>":{"<field key>":"field","<value key>":value}}.
std::string json_text_clause_uint(const std::string& field, uint8_t value);
std::string json_text_clause_bool(const std::string& field, uint8_t value);
