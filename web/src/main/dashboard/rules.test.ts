import { describe, expect, it } from 'vitest';
import type { CollaboratorRecord, DomainRecord } from '../../cloud/records';
import { isValidEmail } from '../sharing/emailPattern';
import { ownerFirst } from '../sharing/ownerFirst';
import { getDisplayNameOrReturnEmail, isDevUserName, isValidName, sanitizeNameInput, sortByText, splitDomains } from './names';

describe('user menu display name', () => {
  it.each([
    ['john.SMITH@example.com', 'John'],
    ['anna.berg@example.com', 'Anna'],
    ['MARIA@example.com', 'Maria'],
    ['x', 'X'],
    ['@example.com', ''],
    ['.hidden@example.com', ''],
    [null, 'Guest'],
    [undefined, 'Guest'],
  ])('%s -> %j', (name, shown) => {
    expect(getDisplayNameOrReturnEmail(name)).toBe(shown);
  });
});

describe('developer user', () => {
  const domains = ['vellora.com', 'vellora.dev', 'vellora-labs.com'];
  it.each([
    ['devon@vellora.dev', true],
    ['a.b@vellora-labs.com', true],
    ['devon@VELLORA.dev', false],
    ['devon@sub.vellora.dev', false],
    ['devon@notvellora.dev', false],
    ['vellora.dev', false],
    ['devon@vellora.dev.example.com', false],
    ['', false],
    [undefined, false],
  ])('%j -> %s', (name, dev) => {
    expect(isDevUserName(name, domains)).toBe(dev);
  });
});

describe('names users type', () => {
  it.each([
    ['Plant', true],
    ['Plant 2', true],
    ['', false],
    ['   ', false],
    ['Plant ', false],
    [' Plant', false],
    ['Plant\t', false],
  ])('%j valid: %s', (name, valid) => {
    expect(isValidName(name)).toBe(valid);
  });

  it.each([
    ['   Plant', 'Plant'],
    ['Plant  ', 'Plant  '],
    ['a'.repeat(35), 'a'.repeat(35)],
    ['a'.repeat(36), 'a'.repeat(35)],
    [`  ${'b'.repeat(40)}`, 'b'.repeat(35)],
  ])('input %j keeps %j', (typed, kept) => {
    expect(sanitizeNameInput(typed)).toBe(kept);
  });
});

describe('lists', () => {
  const d = (domainId: string, domainName: string, domainOwner = 'me'): DomainRecord => ({ domainId, domainName, domainOwner });

  it('sorts by the locale-aware comparison, not by code points; equal names keep their order', () => {
    const sorted = sortByText([d('1', 'Zeta'), d('2', 'Émile'), d('3', 'beta'), d('4', 'Delta'), d('5', 'alpha'), d('6', 'Delta')], (x) => x.domainName);
    expect(sorted.map((x) => x.domainId)).toEqual(['5', '3', '4', '6', '2', '1']);
  });

  it('splits own and shared domains by the id token subject, keeping the order', () => {
    const list = [d('1', 'A', 'me'), d('2', 'B', 'other'), d('3', 'C', 'me')];
    expect(splitDomains(list, 'me')).toEqual({ myDomains: [list[0], list[2]], otherDomains: [list[1]] });
    expect(splitDomains(list, undefined)).toEqual({ myDomains: [], otherDomains: list });
  });

  it('puts the domain owner first and keeps the order of everybody else', () => {
    const c = (email: string, userId: string): CollaboratorRecord => ({ email, userId });
    const reply = [c('b@x.com', 'u-b'), c('owner@x.com', 'u-owner'), c('a@x.com', 'u-a')];
    expect(ownerFirst(reply, 'u-owner').map((x) => x.userId)).toEqual(['u-owner', 'u-b', 'u-a']);
    expect(ownerFirst(reply, 'nobody').map((x) => x.userId)).toEqual(['u-b', 'u-owner', 'u-a']);
  });
});

describe('invitation address', () => {
  it.each([
    ['partner@example.org', true],
    ['first.last@sub.example.co', true],
    ['"quoted name"@example.com', true],
    ['x@[192.168.0.1]', true],
    ['o\'brien+tag@example.com', true],
    ['', false],
    ['partner', false],
    ['partner@example', false],
    ['partner@example.c', false],
    ['partner@example.c0m', false],
    ['first..last@example.com', false],
    ['.first@example.com', false],
    ['a b@example.com', false],
    ['a@b@example.com', false],
    ['a@exa_mple.com', false],
    ['""@example.com', false],
    [' partner@example.org', false],
  ])('%j valid: %s', (address, valid) => {
    expect(isValidEmail(address)).toBe(valid);
  });
});
