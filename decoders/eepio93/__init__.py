'''
The 93-series Microwire EEPROMs, 93C46 to 93C86 in 16-bit or 8-bit
organisation, as eepio drives them or any other master does.

Inputs are CS, SK, DI and DO. A chip takes DI on each rising SK edge while
CS is high; clocks with DI low before the start bit are ignored, as are
clocks after a whole instruction (but for READ, which goes on to the
following cells). Then come the opcode, the address field of the chip's
width and, for WRITE and WRAL, the data. READ answers with a dummy 0 on the
edge of the last address bit and one data bit on each edge after it; DO is
taken as it stands just before the following falling edge (or CS falling).
After ERASE, WRITE, ERAL or WRAL a chip shows busy (DO low) or ready (DO
high) while CS is high until the next start bit: each clock there is a
poll.

The chip option names the member as EEPIO_CHIP does (93c66 for a 93C66 with
ORG high, 93c66x8 with ORG low); addrbits and wordsize, when not 0, say the
width of the address field and of a cell instead.
'''

from .pd import Decoder
