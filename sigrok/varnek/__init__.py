##
## Protocol decoder for the frames of the Varnek RS485 I/O module, for libsigrokdecode.
##

'''
Varnek frames on an RS485 bus, read from the UART decoder's characters.

The host sends each command as one frame: the module address with the ninth
(parity) bit 1, then the body (00, command code, payload length, payload) and
an 8-bit sum of the body, each with the ninth bit 0. The module answers with
plain bytes: the acknowledge 06 (or 15 when it refuses), then any data, such as
the 50-byte variable snapshot.

Stack it on the UART decoder with 8 data bits and parity=ignore (so that the
ninth bit reaches this decoder); UART's TX is the host-to-module line, RX the
module-to-host line. The baud rate is 750000, or 625000 for the AT89LP4052
module.
'''

from .pd import Decoder
