import {
  IconButton,
  Input,
  InputGroup,
  mergeRefs,
  useControllableState,
  type IconButtonProps,
  type InputGroupProps,
  type InputProps,
} from '@chakra-ui/react';
import { useRef, type ReactNode, type Ref } from 'react';
import { LuEye, LuEyeOff } from 'react-icons/lu';

export interface PasswordVisibilityProps {
  /** Shown at first (hidden unless set). */
  defaultVisible?: boolean;
  /** Controlled from outside, with `onVisibleChange`. */
  visible?: boolean;
  onVisibleChange?: (visible: boolean) => void;
  /** `on`: shown while the password is hidden; `off`: while it is shown. */
  visibilityIcon?: { on: ReactNode; off: ReactNode };
}

export interface PasswordInputProps extends InputProps, PasswordVisibilityProps {
  rootProps?: InputGroupProps;
  ref?: Ref<HTMLInputElement>;
}

/** A masked input with a toggle that shows the text; the toggle never takes the focus. */
export function PasswordInput({
  rootProps,
  defaultVisible,
  visible: visibleProp,
  onVisibleChange,
  visibilityIcon = { on: <LuEye />, off: <LuEyeOff /> },
  ref,
  ...rest
}: PasswordInputProps) {
  const [visible, setVisible] = useControllableState({
    value: visibleProp,
    defaultValue: defaultVisible || false,
    onChange: onVisibleChange,
  });
  const inputRef = useRef<HTMLInputElement>(null);
  return (
    <InputGroup
      endElement={
        <VisibilityTrigger
          disabled={rest.disabled}
          onPointerDown={(e) => {
            if (rest.disabled) return;
            if (e.button !== 0) return;
            // Keep the focus (and the caret) in the input.
            e.preventDefault();
            setVisible(!visible);
          }}
        >
          {visible ? visibilityIcon.off : visibilityIcon.on}
        </VisibilityTrigger>
      }
      {...rootProps}
    >
      <Input {...rest} ref={mergeRefs(ref, inputRef)} type={visible ? 'text' : 'password'} />
    </InputGroup>
  );
}

function VisibilityTrigger(props: IconButtonProps) {
  return (
    <IconButton
      tabIndex={-1}
      me="-2"
      aspectRatio="square"
      size="sm"
      variant="ghost"
      height="calc(100% - {spacing.2})"
      aria-label="Toggle password visibility"
      {...props}
    />
  );
}
