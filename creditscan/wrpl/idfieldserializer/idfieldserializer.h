// Records of numbered optional fields, each stored with its size in bits, in the game's two
// layouts: up to 254 fields with an index table, and up to 32 fields selected by a bit mask.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "creditscan/wrpl/danet/bit_reader.h"

namespace cs::idfieldserializer {

// Returned by a field reader for a field it does not read: the field is stepped over.
inline constexpr cv::ErrorTag ErrSkipField{"field skip"};
inline cv::Error skipField() { return cv::Error(ErrSkipField); }

// A non-owning reference to a callable, so that a field reader costs no allocation.
template <typename Sig>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f)  // NOLINT: implicit on purpose, like a function pointer
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* obj, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(obj))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

private:
    void* obj_;
    R (*call_)(void*, Args...);
};

// Called once per present field with its number and size in bits; reads the value from the
// same BitReader, or returns ErrSkipField.
using FieldReader255 = FunctionRef<cv::Status(std::uint16_t field, std::uint32_t size)>;
using FieldReader32 = FunctionRef<cv::Status(std::uint8_t field, std::uint32_t size)>;

// One size code (3 bits), with the compressed-integer escape for code 0.
cv::Result<std::uint32_t> ReadSize(danet::BitReader& r);

cv::Status DeserializeIdFieldSerializer255(danet::BitReader& r, FieldReader255 readField);

struct IdFieldSerializer32 {
    std::array<std::uint32_t, 32> Sizes{};

    // Reads the header and the size table, fills Sizes and leaves r at the first body.
    // Returns the field mask (its low 32 bits).
    cv::Result<std::uint32_t> ReadFieldsSizeAndFlag(danet::BitReader& r);
};

cv::Status DeserializeIdFieldSerializer32(danet::BitReader& r, FieldReader32 readField);

}  // namespace cs::idfieldserializer
