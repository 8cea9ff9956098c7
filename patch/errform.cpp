// The front ends' error picture: thirteen lines of art, then the message line.
#include "patch/patch.h"

// clang-format off
extern const char errform[] = R"pic(     . -.
       '- '-        ._..._                  ___
    OH           /_'.m,::--,-      .-' ,,,, '.
                .'`.   ,.  ''.  /"""""""" ""** |
    NO!     '-,//-'' /'-./ ';'                     '-.
         .     /./.,O../   /_,',,',_______    '.
      -'-'     |`-::::';"'-________,,,,..-''    |
               '.                                           .'
                  '-.._                                .-'
                      /                               '.___
--.;;;.-....---.'  |   |        _      |    |   ';--'--
----""""""""--"-;;'-_,'_--""'--"""'''-..|;;;'.""""
"""""-----                                       .--..._
Error: %s
)pic";
// clang-format on
