// How every C++ layer above the operators says what went wrong: a Status is
// success, or a kind of failure with one line that tells it; a Result<T> is
// a value or the Status of why there is none. The line names no file: the
// layer that knows the file puts its name in front (Status::about).
#ifndef QOVA_STATUS_STATUS_H
#define QOVA_STATUS_STATUS_H

#include <optional>
#include <string>
#include <utility>

namespace qova {

class Status {
public:
    enum class Code {
        Ok,
        BadArgument,  // a caller's value out of range or malformed: nothing was done
        Input,        // an input could not be read or decoded
        Output,       // an output could not be encoded or written
        Operator,     // an operator or its host failed
        Interrupted,  // the caller asked the run to stop
    };

    Status() = default;  // success
    static Status failure(Code code, std::string message) { return Status(code, std::move(message)); }
    static Status bad_argument(std::string message) { return Status(Code::BadArgument, std::move(message)); }
    static Status input(std::string message) { return Status(Code::Input, std::move(message)); }
    static Status output(std::string message) { return Status(Code::Output, std::move(message)); }

    bool ok() const { return code_ == Code::Ok; }
    Code code() const { return code_; }
    const std::string &message() const { return message_; }

    // The same failure said of `what`: "what: message". Success stays success.
    Status about(const std::string &what) const {
        return ok() || what.empty() ? *this : Status(code_, what + ": " + message_);
    }

private:
    Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

    Code code_ = Code::Ok;
    std::string message_;
};

// A value, or the failure that left none.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor): returned as a value
    // NOLINTNEXTLINE(google-explicit-constructor): returned as the failure
    Result(Status failure)
        : status_(failure.ok() ? Status::failure(Status::Code::Operator, "no result") : std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    const Status &status() const { return status_; }
    T &value() & { return *value_; }
    const T &value() const & { return *value_; }
    T &&value() && { return std::move(*value_); }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace qova

#endif
