/*
 * Turns the probe's output text into a creditTrace. Each JSON object gets its own lenientObject,
 * which is asked for its known members one after another and keeps the first fault it meets. Once
 * a fault is held, further lookups find nothing, so the readers below call straight through
 * without testing and learn the outcome only from finish(). A fault in a list element is returned
 * by that element's reader and becomes the fault of the object around it, up to decodeCreditTrace.
 */
#include "collector/credit/credit_trace.h"

#include <limits>
#include <optional>

#include "base/json_strict.h"

namespace cv::credit {

namespace {

// Reads the known members of one object; the first fault wins, unknown members are ignored.
class lenientObject {
public:
    // A value that is not an object sets the fault here, so the member calls that follow do
    // nothing and finish() reports it.
    explicit lenientObject(const Json& value) : value_(value) {
        if (!value.is_object()) fault_ = Error("credit trace: expected an object");
    }

    // Reads into an unsigned type of any width; an absent member leaves `out` at its default,
    // while null counts as the wrong kind.
    template <class T>
    void unsignedMember(std::string_view name, T& out) {
        const Json* v = find(name);
        if (v == nullptr) return;
        // The kind is tested before the value is fetched, which refuses negative numbers and
        // fractions. The limit is that of T: for a 32-bit member 4294967296 is an error, where a
        // bare cast would store 0.
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
            fail(name);
            return;
        }
        out = static_cast<T>(v->get<std::uint64_t>());
    }
    void integerMember(std::string_view name, std::int64_t& out) {
        const Json* v = find(name);
        if (v == nullptr) return;
        if (!readInteger(*v, out)) fail(name);
    }
    void boolMember(std::string_view name, bool& out) {
        const Json* v = find(name);
        if (v == nullptr) return;
        if (!v->is_boolean()) {
            fail(name);
            return;
        }
        out = v->get<bool>();
    }
    void textMember(std::string_view name, std::string& out) {
        const Json* v = find(name);
        if (v == nullptr) return;
        if (!v->is_string()) {
            fail(name);
            return;
        }
        out = v->get<std::string>();
    }
    // A list member: absent or null is empty. Each element is handed to `each`.
    template <class Each>
    void listMember(std::string_view name, Each each) {
        const Json* v = find(name);
        if (v == nullptr || v->is_null()) return;
        if (!v->is_array()) {
            fail(name);
            return;
        }
        // The element's own error is kept as it is, so the message names the inner member and not
        // the list; the check at the top of the loop then ends the walk.
        for (const Json& element : *v) {
            if (fault_) return;
            Status done = each(element);
            if (!done.ok()) fault_ = done.error();
        }
    }
    // An object member of uniform values: absent or null is empty.
    template <class Each>
    void mapMember(std::string_view name, Each each) {
        const Json* v = find(name);
        if (v == nullptr || v->is_null()) return;
        if (!v->is_object()) {
            fail(name);
            return;
        }
        // One bad entry fails the whole member, and the message names the member rather than the
        // entry's key. Entries handed over before it stay with the caller, who has to discard them
        // on the fault.
        for (auto it = v->begin(); it != v->end(); ++it) {
            if (!each(it.key(), it.value())) {
                fail(name);
                return;
            }
        }
    }

    // The one place where a fault comes out: a reader that skipped this call would take half-read
    // values for good ones.
    Status finish() const {
        if (fault_) return *fault_;
        return okStatus();
    }

    // The unsigned case goes first because is_number_integer is true for unsigned numbers too.
    // 9223372036854775808 is refused there, since the cast could not hold it; -5 takes the second
    // branch, and 1.5 fits neither.
    static bool readInteger(const Json& v, std::int64_t& out) {
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return false;
            out = static_cast<std::int64_t>(v.get<std::uint64_t>());
            return true;
        }
        if (v.is_number_integer()) {
            out = v.get<std::int64_t>();
            return true;
        }
        return false;
    }

private:
    // Null means either "absent" or "a fault is already held"; in both cases the caller leaves its
    // output alone.
    const Json* find(std::string_view name) {
        if (fault_) return nullptr;
        auto it = value_.find(name);
        if (it == value_.end()) return nullptr;
        return &*it;
    }
    void fail(std::string_view name) {
        if (!fault_) fault_ = Error("credit trace: member \"" + std::string(name) + "\" of the wrong kind");
    }

    // Held by reference, so the parsed JSON must outlive this reader.
    const Json& value_;
    std::optional<Error> fault_;
};

Status readEvent(const Json& value, creditTraceEvent& e) {
    lenientObject o(value);
    o.boolMember("killer_slot_owner", e.KillerSlotOwner);
    o.boolMember("victim_slot_owner", e.VictimSlotOwner);
    o.textMember("victim_template", e.VictimTemplate);
    o.mapMember("fields", [&e](const std::string& key, const Json& v) {
        if (!v.is_boolean()) return false;
        e.Fields[key] = v.get<bool>();
        return true;
    });
    o.unsignedMember("seq", e.Seq);
    o.unsignedMember("time", e.Time);
    o.boolMember("owner_killer", e.OwnerKiller);
    o.boolMember("owner_victim", e.OwnerVictim);
    o.textMember("killer_model", e.KillerModel);
    o.textMember("victim_model", e.VictimModel);
    o.textMember("vehicle", e.Vehicle);
    o.unsignedMember("victim_life", e.VictimLife);
    o.unsignedMember("killer_life", e.KillerLife);
    o.unsignedMember("raw_ku", e.RawKiller);
    o.unsignedMember("raw_vu", e.RawVictim);
    o.boolMember("killer_current_life", e.KillerCurrentLife);
    o.boolMember("victim_current_life", e.VictimCurrentLife);
    return o.finish();
}

Status readSevere(const Json& value, creditSevereEvent& s) {
    lenientObject o(value);
    o.unsignedMember("seq", s.Seq);
    o.unsignedMember("time", s.Time);
    o.unsignedMember("victim_life", s.VictimLife);
    o.boolMember("owner_entity", s.OwnerEntity);
    o.textMember("model", s.Model);
    o.textMember("vehicle", s.Vehicle);
    o.boolMember("attacker_current_life", s.AttackerCurrentLife);
    o.boolMember("victim_current_life", s.VictimCurrentLife);
    return o.finish();
}

Status readSlot(const Json& value, creditSlot& s) {
    lenientObject o(value);
    o.unsignedMember("seq", s.Seq);
    o.unsignedMember("time", s.Time);
    o.unsignedMember("field", s.Field);
    o.unsignedMember("size", s.Size);
    o.textMember("hex", s.Hex);
    return o.finish();
}

}  // namespace

Result<creditTrace> decodeCreditTrace(std::string_view output) {
    Result<FirstJsonValue> first = parseFirstAnswerValue(output);
    if (!first.ok()) return first.error();
    // Only white space may follow the first value: an object and a newline pass, two objects in a
    // row do not.
    if (!onlyJsonWhiteSpace(output.substr(first->consumed))) return Error("credit trace: unexpected trailing data");

    creditTrace t;
    lenientObject o(first->value);
    o.unsignedMember("version", t.Version);
    o.integerMember("lifecycle_schema", t.LifecycleSchema);
    o.integerMember("projection_schema", t.ProjectionSchema);
    o.mapMember("counts", [&t](const std::string& key, const Json& v) {
        std::int64_t n = 0;
        if (!lenientObject::readInteger(v, n)) return false;
        t.Counts[key] = n;
        return true;
    });
    // An error reported by the probe itself is carried along as data; decoding still succeeds, and
    // judging it is left to the user of the trace.
    o.textMember("stream_error", t.Error);
    o.listMember("result_score", [&t](const Json& v) -> Status {
        std::int64_t n = 0;
        if (!lenientObject::readInteger(v, n)) return Error("credit trace: member \"result_score\" of the wrong kind");
        t.Result.push_back(n);
        return okStatus();
    });
    o.listMember("owner_events", [&t](const Json& v) {
        // The element is appended first and filled in place. If its reader fails, a half-filled
        // element remains in `t`, but `t` is then dropped as a whole below.
        t.Events.emplace_back();
        return readEvent(v, t.Events.back());
    });
    o.listMember("severe_events", [&t](const Json& v) {
        t.Severe.emplace_back();
        return readSevere(v, t.Severe.back());
    });
    o.listMember("slot_fields", [&t](const Json& v) {
        t.Slots.emplace_back();
        return readSlot(v, t.Slots.back());
    });
    // Needed before `t` is handed out, as none of the reads above stops the function on a fault.
    CV_TRY(o.finish());
    return t;
}

}  // namespace cv::credit
