/**
 * The rule for a new password: at least 8 characters with a digit, an ASCII lower-case and an
 * upper-case letter and one of the symbols , . _ : ; ! @ # $ % ' ^ & * = ( ) / { } + [ ] \
 * Any other character (a hyphen, a blank, ...) only counts toward the length.
 */
export const passwordValidation = {
  value: /^(?=.*\d)(?=.*[,._:;!@#$%'^&*=()/{}+[\]\\])(?=.*[a-z])(?=.*[A-Z]).{8,}$/,
  message: 'Password must be at least 8 characters, contain numbers, symbol characters, uppercase and lowercase letters',
};

export type PasswordValidation = typeof passwordValidation;
