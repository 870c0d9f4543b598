##
## Protocol decoder for the frames of the Varnek RS485 I/O module, for libsigrokdecode.
##

import sigrokdecode as srd
from .commands import (COMMANDS, ACKNOWLEDGE, NEGATIVE_ACKNOWLEDGE, READ_VARIABLES,
                       READ_PROGRAM_BYTE, SNAPSHOT_BYTE_NAMES, VARIABLE_COUNT)

# The UART decoder's directions: RX carries the module's replies, TX the host's frames.
MODULE_LINE = 0
HOST_LINE = 1

# A reply owed to a frame is given up when nothing of it has come this long after the frame
# (or after its last byte), so that a module that did not answer does not shift every later
# reply onto the wrong frame.
REPLY_TIMEOUT_SECONDS = 0.05

# How many frames may wait for their replies; a host sends one or a few ahead at most.
MAXIMUM_OWED_REPLIES = 64

class Ann:
    (ADDRESS, BODY_START, COMMAND, LENGTH, PAYLOAD, CHECKSUM, FRAME, ACK, NAK, REPLY_DATA,
     REPLY, ERROR) = range(12)

def hex_byte(value):
    return '{:02X}'.format(value)

def reply_field_name(command, index):
    '''The name of reply byte 'index' (counted from 0, the acknowledge) of a command.'''
    if command == READ_VARIABLES:
        if 1 <= index <= len(SNAPSHOT_BYTE_NAMES):
            return SNAPSHOT_BYTE_NAMES[index - 1]
        variable = index - 1 - len(SNAPSHOT_BYTE_NAMES)
        if 0 <= variable < VARIABLE_COUNT:
            return 'V' + hex_byte(variable)
    if command == READ_PROGRAM_BYTE and index == 1:
        return 'Program byte'
    return 'Data'

class Frame:
    '''A host frame being read: the address and then the body and checksum bytes.'''
    def __init__(self, address, ss):
        self.address = address
        self.ss = ss
        self.bytes = [] # body bytes, then the checksum

    def expected_count(self):
        '''Body bytes and checksum the frame takes, once its length byte has come.'''
        return 3 + self.bytes[2] + 1 if len(self.bytes) >= 3 else None

class OwedReply:
    def __init__(self, command, address, frame_es):
        self.command = command
        self.address = address
        self.last_es = frame_es
        self.ss = None
        self.bytes = []

class Decoder(srd.Decoder):
    api_version = 3
    id = 'varnek'
    name = 'Varnek'
    longname = 'Varnek RS485 module frames'
    desc = 'Addressed frames with a ninth bit and the replies of the Varnek I/O module.'
    license = 'gplv2+'
    inputs = ['uart']
    outputs = []
    tags = ['Embedded/industrial']
    annotations = (
        ('address', 'Address byte'),
        ('body-start', 'Body byte 0'),
        ('command', 'Command'),
        ('length', 'Payload length'),
        ('payload', 'Payload byte'),
        ('checksum', 'Checksum'),
        ('frame', 'Frame'),
        ('ack', 'Acknowledge'),
        ('nak', 'Negative acknowledge'),
        ('reply-data', 'Reply byte'),
        ('reply', 'Reply'),
        ('error', 'Error'),
    )
    annotation_rows = (
        ('frames', 'Frames', (Ann.FRAME, Ann.REPLY)),
        ('fields', 'Fields', (Ann.ADDRESS, Ann.BODY_START, Ann.COMMAND, Ann.LENGTH,
                              Ann.PAYLOAD, Ann.CHECKSUM, Ann.ACK, Ann.NAK, Ann.REPLY_DATA)),
        ('errors', 'Errors', (Ann.ERROR,)),
    )
    binary = (
        ('frames', 'Host frames: address, body, checksum'),
        ('replies', 'Module replies'),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.character = [{}, {}] # per line: what the UART decoder said of the current character
        self.frame = None
        self.outside_frame = False # host bytes with ninth bit 0 seen since the last frame
        self.owed = []

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_binary = self.register(srd.OUTPUT_BINARY)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def annotate(self, ss, es, kind, texts):
        self.put(ss, es, self.out_ann, [kind, texts])

    def error(self, ss, es, text):
        self.annotate(ss, es, Ann.ERROR, [text])

    def decode(self, ss, es, data):
        packet_type, line, value = data
        if line not in (MODULE_LINE, HOST_LINE):
            return
        character = self.character[line]
        if packet_type == 'STARTBIT':
            character.clear()
        elif packet_type == 'DATA':
            character['data'] = value[0]
        elif packet_type == 'PARITYBIT':
            character['ninth'] = value
        elif packet_type == 'PARITY ERROR':
            character['ninth'] = None
        elif packet_type == 'FRAME':
            valid = value[1]
            if 'data' in character:
                if line == HOST_LINE:
                    self.host_character(ss, es, character.get('data'), character.get('ninth'), valid)
                else:
                    self.module_character(ss, es, character.get('data'), valid)
            character.clear()

    # The host's line.

    def host_character(self, ss, es, data, ninth, valid):
        if not valid:
            # The module drops a garbled character and the frame it was part of.
            self.error(ss, es, 'Framing error: ' + hex_byte(data))
            self.abandon_frame(es, 'Frame lost to a framing error')
            return
        if ninth is None:
            self.error(ss, es, 'No ninth bit: set the UART decoder\'s parity to ignore')
            return
        if ninth == 1:
            self.abandon_frame(ss, 'Frame cut short by a new address byte')
            self.close_started_replies()
            self.frame = Frame(data, ss)
            self.outside_frame = False
            self.annotate(ss, es, Ann.ADDRESS, ['Address: ' + hex_byte(data), 'A: ' + hex_byte(data),
                                                hex_byte(data)])
            return
        if self.frame is None:
            if not self.outside_frame:
                self.error(ss, es, 'Space parity where an address is due: ' + hex_byte(data))
                self.outside_frame = True
            else:
                self.error(ss, es, 'Outside a frame: ' + hex_byte(data))
            return
        self.frame_byte(ss, es, data)

    def abandon_frame(self, es, text):
        if self.frame is not None:
            self.error(self.frame.ss, es, text)
            self.frame = None

    def frame_byte(self, ss, es, data):
        frame = self.frame
        frame.bytes.append(data)
        index = len(frame.bytes) - 1
        text = hex_byte(data)
        if index == 0:
            if data == 0:
                self.annotate(ss, es, Ann.BODY_START, ['Body: ' + text, text])
            else:
                self.error(ss, es, 'Body byte 0: ' + text + ', expected 00')
        elif index == 1:
            command = COMMANDS.get(data)
            if command is None:
                self.error(ss, es, 'Command: unknown (' + text + ')')
            else:
                self.annotate(ss, es, Ann.COMMAND, ['Command: {} ({})'.format(command[0], text),
                                                    command[0], text])
        elif index == 2:
            command = COMMANDS.get(frame.bytes[1])
            if command is not None and command[1] != data:
                self.error(ss, es, 'Length: {}, {} takes {}'.format(data, command[0], command[1]))
            else:
                self.annotate(ss, es, Ann.LENGTH, ['Length: {}'.format(data), 'L: {}'.format(data),
                                                   str(data)])
        elif index < frame.expected_count() - 1:
            self.annotate(ss, es, Ann.PAYLOAD, ['Payload: ' + text, text])
        if index >= 2 and index == frame.expected_count() - 1:
            self.frame_complete(ss, es)

    def frame_complete(self, ss, es):
        frame = self.frame
        self.frame = None
        body = frame.bytes[:-1]
        checksum = frame.bytes[-1]
        expected = sum(body) & 0xFF
        text = hex_byte(checksum)
        if checksum == expected:
            self.annotate(ss, es, Ann.CHECKSUM, ['Checksum: ' + text + ' OK', text])
        else:
            self.error(ss, es, 'Checksum: {}, expected {}'.format(text, hex_byte(expected)))
        command = COMMANDS.get(body[1])
        name = command[0] if command is not None else 'Command ' + hex_byte(body[1])
        self.annotate(frame.ss, es, Ann.FRAME,
                      ['{} to {}: {}'.format(name, hex_byte(frame.address),
                                             ' '.join(hex_byte(b) for b in frame.bytes)),
                       '{} to {}'.format(name, hex_byte(frame.address)), name])
        self.put(frame.ss, es, self.out_binary, [0, bytes([frame.address] + frame.bytes)])
        self.give_up_late_replies(frame.ss)
        # The module answers only a frame it could read whole.
        answered = (command is not None and checksum == expected and body[0] == 0
                    and body[2] == command[1])
        if answered and len(self.owed) < MAXIMUM_OWED_REPLIES:
            self.owed.append(OwedReply(body[1], frame.address, es))

    # The module's line.

    def late(self, owed, ss):
        if self.samplerate is None:
            return False
        return ss - owed.last_es > REPLY_TIMEOUT_SECONDS * self.samplerate

    def give_up_late_replies(self, ss):
        while self.owed and self.late(self.owed[0], ss):
            owed = self.owed.pop(0)
            name = COMMANDS[owed.command][0]
            if owed.bytes:
                self.finish_reply(owed, 'Reply to {} cut short after {} of {} bytes'.format(
                    name, len(owed.bytes), COMMANDS[owed.command][2]))
            else:
                self.error(owed.last_es, owed.last_es, 'No reply to ' + name)

    def close_started_replies(self):
        '''The bus is half duplex: once the host sends again, a reply that had begun is over.
        Replies not yet begun stay owed, for a host that sends its frames ahead.'''
        while self.owed and self.owed[0].bytes:
            owed = self.owed.pop(0)
            command = COMMANDS[owed.command]
            self.finish_reply(owed, 'Reply to {} cut short after {} of {} bytes'.format(
                command[0], len(owed.bytes), command[2]))

    def module_character(self, ss, es, data, valid):
        text = hex_byte(data)
        if not valid:
            self.error(ss, es, 'Framing error: ' + text)
        self.give_up_late_replies(ss)
        if not self.owed:
            self.error(ss, es, 'Unrequested byte: ' + text)
            return
        owed = self.owed[0]
        index = len(owed.bytes)
        if index == 0:
            owed.ss = ss
        owed.bytes.append(data)
        owed.last_es = es
        if index == 0:
            if data == ACKNOWLEDGE:
                self.annotate(ss, es, Ann.ACK, ['ACK (' + text + ')', 'ACK', text])
            elif data == NEGATIVE_ACKNOWLEDGE:
                self.annotate(ss, es, Ann.NAK, ['NAK (' + text + ')', 'NAK', text])
            else:
                self.error(ss, es, 'Reply: {}, expected ACK ({})'.format(text, hex_byte(ACKNOWLEDGE)))
        else:
            field = reply_field_name(owed.command, index)
            self.annotate(ss, es, Ann.REPLY_DATA, ['{}: {}'.format(field, text), text])
        if len(owed.bytes) == COMMANDS[owed.command][2]:
            self.owed.pop(0)
            self.finish_reply(owed, None)

    def finish_reply(self, owed, error):
        name = COMMANDS[owed.command][0]
        texts = ' '.join(hex_byte(b) for b in owed.bytes)
        self.annotate(owed.ss, owed.last_es, Ann.REPLY,
                      ['Reply to {}: {}'.format(name, texts), 'Reply to ' + name, 'Reply'])
        self.put(owed.ss, owed.last_es, self.out_binary, [1, bytes(owed.bytes)])
        if error is not None:
            self.error(owed.ss, owed.last_es, error)
