/* LibDACPell.h - DAC driver: configuration and output value. */
#ifndef LIBDACPELL_H
#define LIBDACPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes DACCON; returns DACCON as read back after the write. */
int DacCfg(int iInstance, int iLowField, int iFlags);
/* Writes iValue to DACDAT; returns DACDAT as read back after the write. */
int DacOut(int iInstance, int iValue);

#ifdef __cplusplus
}
#endif

#endif /* LIBDACPELL_H */
