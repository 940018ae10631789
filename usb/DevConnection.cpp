/*
 * Builds connections that start closed and, on destruction, closes through the table only when
 * both a handle and a table exist.
 */
#include "DevConnection.h"

#include <utility>

#include "DevEntry.h"
#include "DriverTable.h"

DevConnection::DevConnection(std::string serialText, uint16_t devType, const DriverTable* table)
    : SerialText(std::move(serialText)), DevType(devType), Table(table) {}

DevConnection::DevConnection(const DevEntry& dev)
    : DevConnection(dev.SerialText, dev.DevType, dev.Table) {}

DevConnection::~DevConnection() {
  if (Handle != nullptr && Table != nullptr) Table->Close(*this);
}
