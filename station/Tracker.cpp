/*
 * Each accessor reads one field of the DevEntry the tracker points to, so it shows the record as
 * it is now; RecordOf, a friend, hands station code the whole record.
 */
#include "Tracker.h"

#include "station/TrackerRecord.h"

const std::string& Tracker::SerialText() const {
  return record_->SerialText;
}
int32_t Tracker::SerialNumber() const {
  return record_->SerialNumber();
}
DriverKind Tracker::Driver() const {
  return record_->Driver;
}
uint32_t Tracker::ProcessorId() const {
  return record_->ProcessorId;
}
bool Tracker::BootMode() const {
  return record_->BootMode;
}
bool Tracker::NeedReconnect() const {
  return record_->NeedReconnect;
}
const FirmwareVersion& Tracker::FwVersion() const {
  return record_->FwVersion;
}
const FirmwareVersion& Tracker::BootVersion() const {
  return record_->BootVersion;
}
const std::string& Tracker::FwVersionSent() const {
  return record_->FwVersionSent;
}
const std::string& Tracker::BootVersionSent() const {
  return record_->BootVersionSent;
}

// There is no check here: the tracker must still be valid, that is, before DeviceGone or
// DeviceForgotten has returned.
const DevEntry& RecordOf(const Tracker& tracker) {
  return *tracker.record_;
}
