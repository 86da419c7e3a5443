#pragma once

#include <string>
#include <utility>

// Thrown by value (caught by reference) by a per-item socket object after its
// close. Deliberately not a std::exception.
class LException {
public:
    explicit LException(std::string message) : message(std::move(message)) {}

    const std::string &getMessage() const { return message; }

private:
    std::string message;
};
