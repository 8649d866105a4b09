<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="statusGroupTitle">
        <source>Printer Status</source>
        <extracomment>Group title in the status window.</extracomment>
        <translation>Printer Status</translation>
    </message>
    <message id="mediaGroupTitle">
        <source>Media</source>
        <extracomment>Group title in the status window.</extracomment>
        <translation>Media</translation>
    </message>
    <message id="totalCountGroupTitle">
        <source>Total Prints</source>
        <extracomment>Group title in the status window.</extracomment>
        <translation>Total Prints</translation>
    </message>
    <message id="serialNoGroupTitle">
        <source>Serial Number</source>
        <extracomment>Group title in the status window.</extracomment>
        <translation>Serial Number</translation>
    </message>
    <message id="firmVersionGroupTitle">
        <source>Firmware Version</source>
        <extracomment>Group title in the status window.</extracomment>
        <translation>Firmware Version</translation>
    </message>
    <message id="update">
        <source>Update</source>
        <extracomment>Button: asks the printer for its total print count.</extracomment>
        <translation>Update</translation>
    </message>
    <message id="sheets">
        <source>prints left</source>
        <extracomment>After the remaining-prints numbers, as in: 215 / 430  prints left.</extracomment>
        <translation>prints left</translation>
    </message>
    <message id="percent0">
        <source>0%</source>
        <extracomment>Level bar scale, left end.</extracomment>
        <translation>0%</translation>
    </message>
    <message id="percent50">
        <source>50%</source>
        <extracomment>Level bar scale, middle.</extracomment>
        <translation>50%</translation>
    </message>
    <message id="percent100">
        <source>100%</source>
        <extracomment>Level bar scale, right end.</extracomment>
        <translation>100%</translation>
    </message>
    <message id="st_00000">
        <source>Ready</source>
        <extracomment>Status text for printer status 0; a few words.</extracomment>
        <translation>Ready</translation>
    </message>
    <message id="st_00001">
        <source>Printing</source>
        <extracomment>Status text for printer status 1; a few words.</extracomment>
        <translation>Printing</translation>
    </message>
    <message id="st_00500">
        <source>Cooling down</source>
        <extracomment>Status text for printer status 500; a few words.</extracomment>
        <translation>Cooling down</translation>
    </message>
    <message id="st_00900">
        <source>Standby</source>
        <extracomment>Status text for printer status 900; a few words.</extracomment>
        <translation>Standby</translation>
    </message>
    <message id="st_01000">
        <source>Cover open</source>
        <extracomment>Status text for printer status 1000; a few words.</extracomment>
        <translation>Cover open</translation>
    </message>
    <message id="st_01010">
        <source>Scrap box missing</source>
        <extracomment>Status text for printer status 1010; a few words.</extracomment>
        <translation>Scrap box missing</translation>
    </message>
    <message id="st_01100">
        <source>Out of paper</source>
        <extracomment>Status text for printer status 1100; a few words.</extracomment>
        <translation>Out of paper</translation>
    </message>
    <message id="st_01200">
        <source>Out of ribbon</source>
        <extracomment>Status text for printer status 1200; a few words.</extracomment>
        <translation>Out of ribbon</translation>
    </message>
    <message id="st_01300">
        <source>Paper jam</source>
        <extracomment>Status text for printer status 1300; a few words.</extracomment>
        <translation>Paper jam</translation>
    </message>
    <message id="st_01400">
        <source>Ribbon error</source>
        <extracomment>Status text for printer status 1400; a few words.</extracomment>
        <translation>Ribbon error</translation>
    </message>
    <message id="st_01500">
        <source>Paper error</source>
        <extracomment>Status text for printer status 1500; a few words.</extracomment>
        <translation>Paper error</translation>
    </message>
    <message id="st_01600">
        <source>System error 1600</source>
        <extracomment>Status text for printer status 1600; a few words.</extracomment>
        <translation>System error 1600</translation>
    </message>
    <message id="st_02000">
        <source>System error 2000</source>
        <extracomment>Status text for printer status 2000; a few words.</extracomment>
        <translation>System error 2000</translation>
    </message>
    <message id="st_02100">
        <source>System error 2100</source>
        <extracomment>Status text for printer status 2100; a few words.</extracomment>
        <translation>System error 2100</translation>
    </message>
    <message id="st_02200">
        <source>System error 2200</source>
        <extracomment>Status text for printer status 2200; a few words.</extracomment>
        <translation>System error 2200</translation>
    </message>
    <message id="st_02300">
        <source>System error 2300</source>
        <extracomment>Status text for printer status 2300; a few words.</extracomment>
        <translation>System error 2300</translation>
    </message>
    <message id="st_02400">
        <source>System error 2400</source>
        <extracomment>Status text for printer status 2400; a few words.</extracomment>
        <translation>System error 2400</translation>
    </message>
    <message id="st_02500">
        <source>System error 2500</source>
        <extracomment>Status text for printer status 2500; a few words.</extracomment>
        <translation>System error 2500</translation>
    </message>
    <message id="st_02600">
        <source>System error 2600</source>
        <extracomment>Status text for printer status 2600; a few words.</extracomment>
        <translation>System error 2600</translation>
    </message>
    <message id="st_02610">
        <source>System error 2610</source>
        <extracomment>Status text for printer status 2610; a few words.</extracomment>
        <translation>System error 2610</translation>
    </message>
    <message id="st_02700">
        <source>System error 2700</source>
        <extracomment>Status text for printer status 2700; a few words.</extracomment>
        <translation>System error 2700</translation>
    </message>
    <message id="st_02800">
        <source>System error 2800</source>
        <extracomment>Status text for printer status 2800; a few words.</extracomment>
        <translation>System error 2800</translation>
    </message>
    <message id="st_03000">
        <source>System error 3000</source>
        <extracomment>Status text for printer status 3000; a few words.</extracomment>
        <translation>System error 3000</translation>
    </message>
    <message id="st_99999">
        <source>Offline</source>
        <extracomment>Status text for printer status 99999; a few words.</extracomment>
        <translation>Offline</translation>
    </message>
    <message id="ms_00001">
        <source>The printer is ready to print.</source>
        <extracomment>Message under the status for message code 1; one or two short sentences.</extracomment>
        <translation>The printer is ready to print.</translation>
    </message>
    <message id="ms_00002">
        <source>A print is in progress.</source>
        <extracomment>Message under the status for message code 2; one or two short sentences.</extracomment>
        <translation>A print is in progress.</translation>
    </message>
    <message id="ms_00003">
        <source>The print head is cooling down. Printing goes on by itself.</source>
        <extracomment>Message under the status for message code 3; one or two short sentences.</extracomment>
        <translation>The print head is cooling down. Printing goes on by itself.</translation>
    </message>
    <message id="ms_00004">
        <source>The printer is cooling down. Printing goes on by itself.</source>
        <extracomment>Message under the status for message code 4; one or two short sentences.</extracomment>
        <translation>The printer is cooling down. Printing goes on by itself.</translation>
    </message>
    <message id="ms_00005">
        <source>The printer is in standby.</source>
        <extracomment>Message under the status for message code 5; one or two short sentences.</extracomment>
        <translation>The printer is in standby.</translation>
    </message>
    <message id="ms_00006">
        <source>The printer is not connected or is switched off. Check its USB cable and power.</source>
        <extracomment>Message under the status for message code 6; one or two short sentences.</extracomment>
        <translation>The printer is not connected or is switched off. Check its USB cable and power.</translation>
    </message>
    <message id="ms_00100">
        <source>Close the printer's cover.</source>
        <extracomment>Message under the status for message code 100; one or two short sentences.</extracomment>
        <translation>Close the printer's cover.</translation>
    </message>
    <message id="ms_00101">
        <source>Put the scrap box back into the printer.</source>
        <extracomment>Message under the status for message code 101; one or two short sentences.</extracomment>
        <translation>Put the scrap box back into the printer.</translation>
    </message>
    <message id="ms_00102">
        <source>The paper has run out. Load new paper.</source>
        <extracomment>Message under the status for message code 102; one or two short sentences.</extracomment>
        <translation>The paper has run out. Load new paper.</translation>
    </message>
    <message id="ms_00103">
        <source>The ink ribbon has run out. Load a new ribbon.</source>
        <extracomment>Message under the status for message code 103; one or two short sentences.</extracomment>
        <translation>The ink ribbon has run out. Load a new ribbon.</translation>
    </message>
    <message id="ms_00104">
        <source>Open the cover and remove the jammed paper.</source>
        <extracomment>Message under the status for message code 104; one or two short sentences.</extracomment>
        <translation>Open the cover and remove the jammed paper.</translation>
    </message>
    <message id="ms_00105">
        <source>Check the ink ribbon and load it again.</source>
        <extracomment>Message under the status for message code 105; one or two short sentences.</extracomment>
        <translation>Check the ink ribbon and load it again.</translation>
    </message>
    <message id="ms_00106">
        <source>Check the paper and load it again.</source>
        <extracomment>Message under the status for message code 106; one or two short sentences.</extracomment>
        <translation>Check the paper and load it again.</translation>
    </message>
    <message id="ms_00107">
        <source>Switch the printer off and on again. If the error remains, contact service (error 1600).</source>
        <extracomment>Message under the status for message code 107; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 1600).</translation>
    </message>
    <message id="ms_00108">
        <source>No usable paper and ribbon are loaded.</source>
        <extracomment>Message under the status for message code 108; one or two short sentences.</extracomment>
        <translation>No usable paper and ribbon are loaded.</translation>
    </message>
    <message id="ms_00200">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2000).</source>
        <extracomment>Message under the status for message code 200; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2000).</translation>
    </message>
    <message id="ms_00201">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2100).</source>
        <extracomment>Message under the status for message code 201; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2100).</translation>
    </message>
    <message id="ms_00202">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2200).</source>
        <extracomment>Message under the status for message code 202; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2200).</translation>
    </message>
    <message id="ms_00203">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2300).</source>
        <extracomment>Message under the status for message code 203; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2300).</translation>
    </message>
    <message id="ms_00204">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2400).</source>
        <extracomment>Message under the status for message code 204; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2400).</translation>
    </message>
    <message id="ms_00205">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2500).</source>
        <extracomment>Message under the status for message code 205; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2500).</translation>
    </message>
    <message id="ms_00206">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2600).</source>
        <extracomment>Message under the status for message code 206; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2600).</translation>
    </message>
    <message id="ms_00207">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2610).</source>
        <extracomment>Message under the status for message code 207; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2610).</translation>
    </message>
    <message id="ms_00208">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2700).</source>
        <extracomment>Message under the status for message code 208; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2700).</translation>
    </message>
    <message id="ms_00209">
        <source>Switch the printer off and on again. If the error remains, contact service (error 2800).</source>
        <extracomment>Message under the status for message code 209; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 2800).</translation>
    </message>
    <message id="ms_00210">
        <source>Switch the printer off and on again. If the error remains, contact service (error 3000).</source>
        <extracomment>Message under the status for message code 210; one or two short sentences.</extracomment>
        <translation>Switch the printer off and on again. If the error remains, contact service (error 3000).</translation>
    </message>
    <message id="size_00200">
        <source>5 × 3.5 in (127 × 89 mm)</source>
        <extracomment>Loaded media, size code 200.</extracomment>
        <translation>5 × 3.5 in (127 × 89 mm)</translation>
    </message>
    <message id="size_00210">
        <source>5 × 7 in (127 × 178 mm)</source>
        <extracomment>Loaded media, size code 210.</extracomment>
        <translation>5 × 7 in (127 × 178 mm)</translation>
    </message>
    <message id="size_00301">
        <source>6 × 4 in (152 × 102 mm)</source>
        <extracomment>Loaded media, size code 301.</extracomment>
        <translation>6 × 4 in (152 × 102 mm)</translation>
    </message>
    <message id="size_00310">
        <source>6 × 8 in (152 × 203 mm)</source>
        <extracomment>Loaded media, size code 310.</extracomment>
        <translation>6 × 8 in (152 × 203 mm)</translation>
    </message>
    <message id="informationOutOfDate">
        <source>Out of date: last updated %1.</source>
        <extracomment>Under the status when the printer's information has not been refreshed for a while; %1 is the time it was last updated (14:02:11, or 2024-05-01 14:02:11 on an earlier day). One line.</extracomment>
        <translation>Out of date: last updated %1.</translation>
    </message>
    <message id="informationCannotBeRequested">
        <source>Cannot ask the printer for fresh information: the status folder is not writable.</source>
        <extracomment>Under the status when the window cannot place its request for fresh information in the status folder. One short sentence.</extracomment>
        <translation>Cannot ask the printer for fresh information: the status folder is not writable.</translation>
    </message>
</context>
</TS>
