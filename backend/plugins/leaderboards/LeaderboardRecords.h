// The msgpack forms of the leaderboard records, for the typed call's packing and reading.
#pragma once

#include <map>
#include <string>

#include <msgpack.hpp>

#include "Leaderboards.h"
#include "foundation/RecordReading.h"

namespace Galewind::Leaderboards::records {

// A map's pairs by key text, the last of a repeated key winning; a value that is not a map fails.
std::map<std::string, const msgpack::object*> fieldsByKey(const msgpack::object& value);
ScoreData readScoreData(const msgpack::object& value);
ScoreDocument readScoreDocument(const msgpack::object& value);

// Writes only the array header, so the caller must pack exactly `size` elements after it. A size
// beyond msgpack's 32-bit limit throws instead of being cut short.
template <class Packer>
void packList(Packer& packer, std::size_t size)
{
    packer.pack_array(msgpack::checked_get_container_size(size));
}

// The form is positional and no names are sent, so the order of the calls is the format. It
// differs from the struct's order at the end, where the selector goes before the flag.
template <class Packer>
void packQuery(Packer& packer, const LeaderboardQuery& query)
{
    // Counts the top-level elements, with each list as one whatever its length. Packing another
    // field means raising this number too, or a reader would take the extra element for the start
    // of the next value.
    packer.pack_array(10);
    packer.pack(query.anchorId);
    packList(packer, query.scoreConditions.size());
    // Each condition is an array of its own: kind 1, field "MMR" and value 2.5 become [1, "MMR",
    // 2.5].
    for (const ScoreCondition& condition : query.scoreConditions) {
        packer.pack_array(3);
        packer.pack_int8(condition.kind);
        packer.pack(condition.field);
        packer.pack_float(condition.value);
    }
    packList(packer, query.fieldConditions.size());
    for (const FieldCondition& condition : query.fieldConditions) {
        packer.pack_array(2);
        packer.pack(condition.field);
        packList(packer, condition.values.size());
        for (const std::string& value : condition.values) {
            packer.pack(value);
        }
    }
    // The width in the call's name is that of the argument, not of the output: msgpack picks the
    // shortest form, so a page size of 1 takes a single byte.
    packer.pack_int32(query.pageSize);
    packer.pack_int32(query.offset);
    packer.pack(query.boardName);
    packList(packer, query.idList.size());
    for (const std::string& id : query.idList) {
        packer.pack(id);
    }
    packer.pack_int8(query.direction);
    packer.pack(query.selector);
    if (query.queryFlag) {
        packer.pack_true();
    } else {
        packer.pack_false();
    }
}

// Reads by position and tolerates other lengths at each level: missing trailing elements keep what
// the result already held, and extra ones are ignored. An element of the wrong type throws and may
// leave the result half filled, which is why the adaptor below passes a fresh one.
template <class TScore, class TDocument>
void readResult(const msgpack::object& value, LeaderboardResult<TScore, TDocument>& result)
{
    const msgpack::object_array& fields = Galewind::details::readArray(value);
    // A reply of three elements sets the board name, the entries and the next page; the previous
    // page and the total keep their defaults.
    for (uint32_t i = 0; i < fields.size && i < 5; ++i) {
        const msgpack::object& field = fields.ptr[i];
        switch (i) {
        case 0: result.boardName = Galewind::details::readText(field); break;
        case 1: {
            const msgpack::object_array& entries = Galewind::details::readArray(field);
            // Appended as read: the claimed count reserves nothing before its entries are seen.
            result.entries.clear();
            for (uint32_t e = 0; e < entries.size; ++e) {
                // The reference stays valid for this pass, since the vector grows again only at
                // the next entry.
                LeaderboardEntry<TScore, TDocument>& entry = result.entries.emplace_back();
                const msgpack::object_array& parts = Galewind::details::readArray(entries.ptr[e]);
                if (parts.size > 0) {
                    entry.position = Galewind::details::readInteger<int32_t>(parts.ptr[0]);
                }
                // The score record is nested inside the entry: [3, ["p1", {...}, 7, {...}]] gives
                // position 3, id "p1" and stamp 7, with the two maps going to the scores and the
                // document.
                if (parts.size > 1) {
                    const msgpack::object_array& score = Galewind::details::readArray(parts.ptr[1]);
                    if (score.size > 0) {
                        entry.score.id = Galewind::details::readText(score.ptr[0]);
                    }
                    if (score.size > 1) {
                        // Goes through msgpack's adaptor for TScore, so a new score type needs its
                        // own convert specialization and no change here. The document below works
                        // the same way.
                        score.ptr[1].convert(entry.score.scores);
                    }
                    if (score.size > 2) {
                        entry.score.recordStamp = Galewind::details::readInteger<int64_t>(score.ptr[2]);
                    }
                    if (score.size > 3) {
                        score.ptr[3].convert(entry.score.document);
                    }
                }
            }
            break;
        }
        case 2: result.nextPage = Galewind::details::readText(field); break;
        case 3: result.previousPage = Galewind::details::readText(field); break;
        // The loop's bound leaves only index 4 for this branch.
        default: result.total = Galewind::details::readInteger<int64_t>(field); break;
        }
    }
}

}  // namespace Galewind::Leaderboards::records

namespace msgpack {
// Opens the versioned namespace in which msgpack declares its adaptor templates; the
// specializations have to be placed there to match them.
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
{
    namespace adaptor {

    // Lets a packer take a whole query as one value. Code that packs a query must see this
    // specialization first.
    template <>
    struct pack<Galewind::Leaderboards::LeaderboardQuery> {
        template <class Stream>
        packer<Stream>& operator()(packer<Stream>& out, const Galewind::Leaderboards::LeaderboardQuery& query) const
        {
            Galewind::Leaderboards::records::packQuery(out, query);
            return out;
        }
    };

    // The record is read completely before it is assigned, so a type error leaves `data`
    // unchanged.
    template <>
    struct convert<ScoreData> {
        const msgpack::object& operator()(const msgpack::object& value, ScoreData& data) const
        {
            data = Galewind::Leaderboards::records::readScoreData(value);
            return value;
        }
    };

    template <>
    struct convert<ScoreDocument> {
        const msgpack::object& operator()(const msgpack::object& value, ScoreDocument& document) const
        {
            document = Galewind::Leaderboards::records::readScoreDocument(value);
            return value;
        }
    };

    // A partial specialization, so it serves each pairing of score and document types that msgpack
    // can itself convert.
    template <class TScore, class TDocument>
    struct convert<Galewind::Leaderboards::LeaderboardResult<TScore, TDocument>> {
        const msgpack::object& operator()(const msgpack::object& value,
                                 Galewind::Leaderboards::LeaderboardResult<TScore, TDocument>& result) const
        {
            // Read into a fresh result: a failure delivers nothing of what was read before it.
            Galewind::Leaderboards::LeaderboardResult<TScore, TDocument> read;
            Galewind::Leaderboards::records::readResult(value, read);
            result = std::move(read);
            return value;
        }
    };

    }  // namespace adaptor
}
}  // namespace msgpack
