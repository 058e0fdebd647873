#include "roads/usb/usb.h"

#include <cstdio>

namespace port {

std::string usbreason(int err) {
    switch (err) {
    case usbok: return "success";
    case usbio: return "input/output error";
    case usbinvalid: return "invalid parameter";
    case usbaccess: return "permission denied";
    case usbnodevice: return "no such device (unplugged?)";
    case usbnotfound: return "entity not found";
    case usbbusy: return "resource busy";
    case usbtimeout: return "timed out";
    case usboverflow: return "the device sent more than was asked for";
    case usbpipe: return "the device stalled the endpoint";
    case usbinterrupted: return "interrupted system call";
    case usbnomem: return "cannot allocate memory";
    case usbnotsupported: return "not supported on this machine";
    default: return "error " + std::to_string(err);
    }
}

std::string usbnode(const usbdevice& d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "/dev/bus/usb/%03u/%03u", unsigned(d.bus), unsigned(d.address));
    return buf;
}

std::string usbplace(const usbdevice& d) { return std::to_string(d.bus) + "/" + std::to_string(d.address); }

std::string usbids(std::uint16_t vendor, std::uint16_t product) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%04x", unsigned(vendor), unsigned(product));
    return buf;
}

const char* const usbaccessadvice =
    " (eepio's udev rule lets the user at the console and group plugdev use it: join plugdev and log in"
    " again, or plug the device in again if the rule is newer than the plugging in)";

}  // namespace port
