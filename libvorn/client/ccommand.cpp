// Verb commands, prompt answers and the command queue.
#include "libvorn/client/ccommand.h"

#include <cstring>

#include "libvorn/client/clientworld.h"
#include "libvorn/utils/debugio.h"

uint8_t CidTypeToComType(uint8_t type) {
  switch (type) {
    case kCvNull: return 0;
    case kCvMob: return 2;
    case kCvObj: return 1;
    case kCvTurf: return 3;
    case kCvWholeNumber:
    case kCvNumber: return 10;
    case kCvArea: return 4;
    case kCvServerResource: return 5;
    case kCvServerText: return 6;
    case kCvCell: return 7;
    case kCvDatum16: return 8;
    case kCvServerRef:
    case kCvAny: return 9;
    default:
      BugPrintf("Unexpected cid type %hu\n", (unsigned short)type);
      return 0;
  }
}

uint32_t CidToComData(uint8_t type, uint32_t data) {
  switch (type) {
    case kCvNull:
    case kCvMob:
    case kCvObj:
    case kCvNumber:
    case kCvArea:
    case kCvServerResource:
    case kCvServerText:
    case kCvCell:
    case kCvDatum16:
    case kCvServerRef:
    case kCvTurf: return data;   // a turf value holds its server position packed as x | y << 16
    case kCvWholeNumber: {
      float f = (float)data;
      uint32_t bits;
      memcpy(&bits, &f, sizeof bits);
      return bits;
    }
    case kCvAny: return 0x22000000u;
    default: return 0;
  }
}

ClientValue ComToClientValue(uint8_t comType, uint32_t data) {
  switch (comType) {
    case 0: return MakeClientValue(kCvNull, data);
    case 1: return MakeClientValue(kCvObj, data);
    case 2: return MakeClientValue(kCvMob, data);
    case 4: return MakeClientValue(kCvArea, data);
    case 5: return MakeClientValue(kCvServerResource, data);
    case 6: return MakeClientValue(kCvServerText, data);
    case 7: return MakeClientValue(kCvCell, data);
    case 9: return MakeClientValue(kCvServerRef, data);
    case 10: return MakeClientValue(kCvNumber, data);
    default:
      BugPrintf("Unexpected com id type %hu\n", (unsigned short)comType);
      return NullValueRef();
  }
}
