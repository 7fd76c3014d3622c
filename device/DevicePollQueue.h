#pragma once

#include <QList>

#include <memory>

class DeviceBase;

// The queue of devices waiting for their next poll, shared by the polling threads.
// Every function takes the queue's mutex for its whole run.
void addToPollQueue(std::shared_ptr<DeviceBase> device);
// Puts a device before every device already queued, so it is polled (and so logged
// in) first.
void addToPollQueueFront(std::shared_ptr<DeviceBase> device);
// Removes the first entry that points to the same object; returns 0.
int removeFromPollQueue(std::shared_ptr<DeviceBase> device);
// Takes the first entry out of the queue; null when the queue is empty.
std::shared_ptr<DeviceBase> takeFromPollQueue();
// Drops every entry that is null or marked removed.
void dropRemovedFromPollQueue();
// Number of queued entries.
int pollQueueSize();
// A copy of the queue, front first.
QList<std::shared_ptr<DeviceBase>> pollQueueSnapshot();
