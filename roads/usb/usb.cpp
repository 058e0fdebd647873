#include "roads/usb/usb.h"

#include <cstdio>

#include "bus/seam.h"
#include "roads/common/value.h"

namespace roads {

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

std::optional<usbplacement> parseplace(std::string_view busaddr) {
    const std::size_t slash = busaddr.find('/');
    const auto bus = decimal(busaddr.substr(0, slash), 1, 255);
    const auto address = slash == std::string_view::npos ? std::nullopt : decimal(busaddr.substr(slash + 1), 1, 127);
    if (!bus || !address) return std::nullopt;
    return usbplacement{static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*address)};
}

std::vector<usbdevice> listdevices(usbbus* io, bool without, std::string_view word, const usblibrary& library) {
    if (without) builtwithout(word, library.name, library.road, library.package);
    std::vector<usbdevice> all;
    if (io) {
        if (int err = io->devices(all))
            throw bus::fault(std::string(word) + ": cannot list the USB devices: " + usbreason(err));
    }
    return all;
}

void builtwithout(std::string_view word, std::string_view library, std::string_view road, std::string_view package) {
    throw bus::fault(std::string(word) + ": this eepio was built without " + std::string(library) + ", which " +
                     std::string(road) + " needs (install " + std::string(package) + " and build eepio again)");
}

const char* const usbaccessadvice =
    " (eepio's udev rule lets the user at the console and group plugdev use it: join plugdev and log in"
    " again, or plug the device in again if the rule is newer than the plugging in)";

}  // namespace roads
