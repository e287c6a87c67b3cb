/*
 * Builds JSON text by plain string joining, from the inside out. The clause functions make the
 * innermost members, put them in an object under a clause key and close that in braces, while
 * json_text_wrap sets a list of finished members under the outer key. The filter's key names and
 * truth texts come from sm_setting, so nothing here fixes them.
 */
#include "netplay/netplay_json_text.h"

#include "online/online.h"

std::string json_text_member(const std::string& key, const std::string& value, bool quote)
{
    std::string text = "\"" + key + "\":";
    if (quote) text += "\"" + value + "\"";
    else text += value;
    return text;
}

std::string json_text_member_uint(const std::string& key, uint8_t value)
{
    // std::to_string takes the byte as an int, so 7 gives the digit 7 and not the character with
    // that code.
    return json_text_member(key, std::to_string(value), false);
}

std::string json_text_member_bool(const std::string& key, uint8_t value)
{
    return json_text_member(key, sm_setting(value ? sm_setting_t::lobby_filter_true : sm_setting_t::lobby_filter_false),
                            false);
}

std::string json_text_member_object(const std::string& key, const json_text_list_t& members)
{
    return json_text_member(key, json_text_object(members), false);
}

std::string json_text_join(const json_text_list_t& texts)
{
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The comma goes before each text but the first, so an empty list gives an empty string
        // and a single text gets no comma.
        if (i) text += ",";
        text += texts[i];
    }
    return text;
}

std::string json_text_object(const json_text_list_t& members) { return "{" + json_text_join(members) + "}"; }

std::string json_text_array(const json_text_list_t& items) { return "[" + json_text_join(items) + "]"; }

std::string json_text_wrap(const json_text_list_t& members)
{
    // Without this case an empty list would still carry the outer key, with an empty object under
    // it.
    if (members.empty()) return "{}";
    return json_text_object({json_text_member_object(sm_setting(sm_setting_t::lobby_filter_outer), members)});
}

std::string json_text_clause_uint(const std::string& field, uint8_t value)
{
    return json_text_object({json_text_member_object(
            sm_setting(sm_setting_t::lobby_filter_int_clause),
            {json_text_member(sm_setting(sm_setting_t::lobby_filter_int_field), field, true),
             json_text_member_uint(sm_setting(sm_setting_t::lobby_filter_int_value), value)})});
}

std::string json_text_clause_bool(const std::string& field, uint8_t value)
{
    return json_text_object({json_text_member_object(
            sm_setting(sm_setting_t::lobby_filter_bool_clause),
            {json_text_member(sm_setting(sm_setting_t::lobby_filter_bool_field), field, true),
             json_text_member_bool(sm_setting(sm_setting_t::lobby_filter_bool_value), value)})});
}
