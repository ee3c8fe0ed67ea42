import { Box, Tooltip } from '@chakra-ui/react';
import type { UseFormRegisterReturn } from 'react-hook-form';
import { PasswordInput } from './PasswordInput';
import type { PasswordValidation } from './passwordValidation';

export interface NewPasswordInputProps {
  /** The form's `register('newPassword', ...)`. */
  registration: UseFormRegisterReturn;
  passwordValidation: PasswordValidation;
  placeholder?: string;
}

/** A new password, with the pool's password rules in a tooltip below it. */
export function NewPasswordInput({ registration, passwordValidation, placeholder }: NewPasswordInputProps) {
  return (
    <Tooltip.Root positioning={{ placement: 'bottom-start' }} closeOnClick={false}>
      <Tooltip.Trigger asChild>
        <Box w="full">
          <PasswordInput autoComplete="new-password" placeholder={placeholder} {...registration} />
        </Box>
      </Tooltip.Trigger>
      <Tooltip.Positioner>
        <Tooltip.Content>
          <Tooltip.Arrow>
            <Tooltip.ArrowTip />
          </Tooltip.Arrow>
          {passwordValidation.message}
        </Tooltip.Content>
      </Tooltip.Positioner>
    </Tooltip.Root>
  );
}

/** What both password forms ask of the new password. */
export const newPasswordRules = (passwordValidation: PasswordValidation) => ({
  required: 'Please enter your new password',
  pattern: passwordValidation,
});
