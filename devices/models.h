// models.h: the port-bus callbacks of the interface models, for Devices_install.
#pragma once
#include "platform/ports.h"

PortDevice Mpu401_device();
PortDevice Card_device();
