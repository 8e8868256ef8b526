      * The statements of programs/stmts.kvs, compiled with cobc -x -O2 for the expected bytes.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. STMTS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 A PIC 9(3) VALUE 125.
       01 B PIC 9(3)V9 VALUE 12.3.
       01 BX REDEFINES B PIC X(4).
       01 X PIC 9 VALUE 2.
       01 Y PIC 9 VALUE 3.
       01 C PIC 9V99 VALUE 0.
       01 CX REDEFINES C PIC X(3).
       01 P PIC S9(3) COMP-3 VALUE 7.
       01 Q PIC S9(3) COMP-3 VALUE 20.
       01 R PIC S9(3) COMP-3 VALUE 0.
       01 RX REDEFINES R PIC X(2).
       01 M PIC 9V9 COMP-3 VALUE 3.3.
       01 N PIC 9V99 COMP-3 VALUE 1.25.
       01 NX REDEFINES N PIC X(2).
       01 H PIC S9(4) COMP VALUE 3.
       01 HX REDEFINES H PIC X(2).
       01 G PIC S9(4) COMP VALUE 100.
       01 Z PIC 9(3) VALUE 123.
       01 ZX REDEFINES Z PIC X(3).
       01 J PIC X(5) JUSTIFIED RIGHT.
       01 E PIC XX/XX.
       01 S PIC X(5) VALUE "AB".
       01 DS PIC S9(3) SIGN TRAILING SEPARATE.
       01 PB PIC S9(5) COMP-3.
       01 PBX REDEFINES PB PIC X(3).
       01 ED PIC ZZ9.99.
       01 X5 PIC X(5).
       01 GRP.
         05 G1 PIC X(3) VALUE "XYZ".
         05 G2 PIC 9(2) VALUE 12.
       01 X7 PIC X(7).
       01 W7 PIC S9(4) COMP VALUE 7.
       01 HB PIC S9(4) COMP.
       01 HBX REDEFINES HB PIC X(2).
       PROCEDURE DIVISION.
           ADD A TO B
           DISPLAY BX
           DIVIDE Y INTO X GIVING C ROUNDED
           DISPLAY CX
           SUBTRACT Q FROM P GIVING R
           DISPLAY RX
           MULTIPLY M BY N ROUNDED
           DISPLAY NX
           ADD G TO H
           DISPLAY HX
           COMPUTE Z = A * A ON SIZE ERROR DISPLAY "SIZE ERROR"
           END-COMPUTE
           DISPLAY ZX
           MOVE "ABC" TO J
           DISPLAY J
           MOVE "ABCD" TO E
           DISPLAY E
           IF S = "AB" DISPLAY "EQUAL" END-IF
           ADD 1 TO Z
           DISPLAY ZX
           IF A < Z DISPLAY "LESS" END-IF
           MOVE R TO DS
           DISPLAY DS
           MOVE H TO PB
           DISPLAY PBX
           MOVE N TO ED
           DISPLAY ED
           MOVE ALL "AB" TO X5
           DISPLAY X5
           MOVE GRP TO X7
           DISPLAY X7
           IF R < Q DISPLAY "LESS" END-IF
           COMPUTE HB ROUNDED = G / W7
           DISPLAY HBX
           STOP RUN.
