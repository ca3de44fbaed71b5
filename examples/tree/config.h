/* Supplies one integer constant; repeated inclusion still compiles, because identical macro
   redefinitions are allowed. */
#define FROM 1
