import { Field, Input } from '@chakra-ui/react';
import type { FieldError, UseFormRegisterReturn } from 'react-hook-form';

export interface EmailFieldProps {
  label: string;
  /** The form's `register('email', ...)`. */
  registration: UseFormRegisterReturn;
  invalid: boolean;
  error?: FieldError;
}

/** The e-mail address of the sign-in and forgotten-password forms, with the focus at first. */
export function EmailField({ label, registration, invalid, error }: EmailFieldProps) {
  return (
    <Field.Root invalid={invalid}>
      <Field.Label>{label}</Field.Label>
      <Input type="email" autoComplete="email" autoFocus {...registration} />
      <Field.ErrorText>{error?.message}</Field.ErrorText>
    </Field.Root>
  );
}

/** What both forms ask of the address. */
export const EMAIL_RULES = { required: 'Please enter your email' };
