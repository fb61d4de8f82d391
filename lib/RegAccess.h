/*
 * RegAccess.h - the one place that touches peripheral registers.
 *
 * Three operations: 32-bit read, 32-bit write, 8-bit write. On the chip each
 * is a single volatile access, so the compiler can neither merge, repeat,
 * reorder nor drop one. On the host (VOSTREL_HOST) each is a call into the
 * installed Bus, so tests and the board model see every access in order.
 *
 * VOSTREL_MMR32(address) is the register as an object, the form the register
 * map (ioVostrel.h) hands to the application; it is usable from C on the chip.
 */
#ifndef VOSTREL_REGACCESS_H
#define VOSTREL_REGACCESS_H

#include <stdint.h>

#if defined(VOSTREL_HOST)

#ifndef __cplusplus
#error "The host build of the register map is C++ only."
#endif

namespace vostrel {

uint32_t hostRead32(uint32_t address);
void hostWrite32(uint32_t address, uint32_t value);
void hostWrite8(uint32_t address, uint8_t value);

inline uint32_t read32(uint32_t address) { return hostRead32(address); }
inline void write32(uint32_t address, uint32_t value) { hostWrite32(address, value); }
inline void write8(uint32_t address, uint8_t value) { hostWrite8(address, value); }

/* A register named as an object: reading converts, assigning writes. Each use
 * is exactly one access, as with a volatile object on the chip. One
 * difference: a discarded read such as (void)GP2DAT reads the chip but not
 * the host bus, so code that reads only for the effect converts explicitly
 * (static_cast<uint32_t>(GP2DAT)) or calls read32. */
class Reg32 {
public:
    explicit constexpr Reg32(uint32_t address) : address_(address) {}
    operator uint32_t() const { return read32(address_); }
    const Reg32& operator=(uint32_t value) const {
        write32(address_, value);
        return *this;
    }
    constexpr uint32_t address() const { return address_; }

private:
    uint32_t address_;
};

} // namespace vostrel

#define VOSTREL_MMR32(address) (::vostrel::Reg32(address))

#else /* on the chip */

#define VOSTREL_MMR32(address) (*(volatile uint32_t *)(address))

#ifdef __cplusplus
namespace vostrel {

inline uint32_t read32(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t *>(address);
}
inline void write32(uint32_t address, uint32_t value) {
    *reinterpret_cast<volatile uint32_t *>(address) = value;
}
inline void write8(uint32_t address, uint8_t value) {
    *reinterpret_cast<volatile uint8_t *>(address) = value;
}

} // namespace vostrel
#endif

#endif

#endif /* VOSTREL_REGACCESS_H */
