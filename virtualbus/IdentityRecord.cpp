// The identity answer of the virtual bus: its encoding and its reading.
#include "virtualbus/IdentityRecord.h"

#include <algorithm>

namespace varnek::virtualbus {

std::vector<std::uint8_t> encodeIdentity(std::string_view description, std::string_view serialNumber) {
    // Both cuts count bytes, and the maxima of 63 and 49 keep each length within its single byte.
    description = description.substr(0, maximumDescription);
    serialNumber = serialNumber.substr(0, maximumSerialNumber);
    // Sized once and filled in place: growing it from a two-byte start trips GCC 12's bounds
    // warning at -O3.
    std::vector<std::uint8_t> answer(3 + description.size() + serialNumber.size());
    // "AB" with serial number "7" gives six bytes: 'I', 2, 'A', 'B', 1, '7'.
    answer[0] = std::uint8_t(identityAnswer);
    answer[1] = std::uint8_t(description.size());
    const auto serialStart = std::copy(description.begin(), description.end(), answer.begin() + 2);
    *serialStart = std::uint8_t(serialNumber.size());
    std::copy(serialNumber.begin(), serialNumber.end(), serialStart + 1);
    return answer;
}

IdentityReading readIdentity(std::string_view answer) {
    using State = IdentityReading::State;
    IdentityReading reading;
    // Too few bytes return the default state, Incomplete. Each size check stands before the read
    // it guards, so the caller can pass a growing answer again from its start.
    if (answer.empty()) return reading;
    if (answer[0] != identityAnswer) return {State::Malformed, {}};
    if (answer.size() < 2) return reading;
    // Through unsigned char, because a plain char may be signed and a byte over 127 would turn
    // into a huge size.
    const std::size_t descriptionLength = static_cast<unsigned char>(answer[1]);
    if (descriptionLength > maximumDescription) return {State::Malformed, {}};
    // The 3 includes the serial number's length byte, which is read next at index 2 +
    // descriptionLength.
    if (answer.size() < 3 + descriptionLength) return reading;
    const std::size_t serialLength = static_cast<unsigned char>(answer[2 + descriptionLength]);
    if (serialLength > maximumSerialNumber) return {State::Malformed, {}};
    if (answer.size() < 3 + descriptionLength + serialLength) return reading;
    const std::string_view serialNumber = answer.substr(3 + descriptionLength, serialLength);
    // An empty serial number also fails here, so a length of 0 is Malformed.
    if (!isValidSerialNumber(serialNumber)) return {State::Malformed, {}};
    reading.state = State::Complete;
    reading.identity.description = std::string(answer.substr(2, descriptionLength));
    reading.identity.serialNumber = std::string(serialNumber);
    return reading;
}

} // namespace varnek::virtualbus
