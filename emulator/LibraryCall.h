// One call into an emulated driver library: records it in the bench's call log when it returns,
// and answers the failure a test injected for that function.
#pragma once

#include <initializer_list>

#include "emulator/Bench.h"

namespace ztemu::detail {

class LibraryCall {
 public:
  LibraryCall(const char* function, std::initializer_list<int64_t> args) {
    rec_.Function = function;
    rec_.Args = args;
    rec_.TimeUs = NowUs();
    injected_ = Bench::Get().CallFailure(function);
  }
  ~LibraryCall() { Bench::Get().LogCall(std::move(rec_)); }
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  // The status a test made this function return, 0 for none.
  int64_t Injected() const { return injected_; }
  CallRecord& Rec() { return rec_; }
  // The byte count to report: the truth, unless a test made this function misreport it. The
  // call log keeps the count reported.
  uint32_t Reported(uint32_t truth) {
    const uint32_t reported = Bench::Get().CountOverride(rec_.Function).value_or(truth);
    rec_.Bytes = reported;
    return reported;
  }
  template <class Status>
  Status Finish(Status status) {
    rec_.Result = static_cast<int64_t>(status);
    return status;
  }

 private:
  CallRecord rec_;
  int64_t injected_ = 0;
};

inline uintptr_t TokenOf(const void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace ztemu::detail
