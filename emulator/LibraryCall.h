// One call into an emulated driver library: records it in the bench's call log when it returns,
// and answers the failure a test injected for that function.
#pragma once

#include <initializer_list>

#include "emulator/Bench.h"

namespace ztemu::detail {

class LibraryCall {
 public:
  // The record is filled only while the bench logs: 64 threads each making thousands of calls a
  // second would otherwise allocate for records nobody keeps.
  LibraryCall(const char* function, std::initializer_list<int64_t> args)
      : function_(function), logging_(Bench::Get().Logging()) {
    if (logging_) {
      rec_.Function = function;
      rec_.Args = args;
      rec_.TimeUs = NowUs();
    }
    injected_ = Bench::Get().CallFailure(function);
  }
  ~LibraryCall() {
    if (logging_) Bench::Get().LogCall(std::move(rec_));
  }
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  // The status a test made this function return, 0 for none.
  int64_t Injected() const { return injected_; }
  CallRecord& Rec() { return rec_; }
  // The byte count to report: the truth, unless a test made this function misreport it. The
  // call log keeps the count reported.
  uint32_t Reported(uint32_t truth) {
    const uint32_t reported = Bench::Get().CountOverride(function_).value_or(truth);
    rec_.Bytes = reported;
    return reported;
  }
  template <class Status>
  Status Finish(Status status) {
    rec_.Result = static_cast<int64_t>(status);
    return status;
  }

 private:
  const char* const function_;
  const bool logging_;
  CallRecord rec_;
  int64_t injected_ = 0;
};

inline uintptr_t TokenOf(const void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace ztemu::detail
