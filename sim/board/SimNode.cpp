/*
 * Keeps the device name; the out-of-line destructor anchors the polymorphic base.
 */
#include "SimNode.h"

SimNode::SimNode(const QString& device) : m_Device(device) {}

SimNode::~SimNode() = default;
